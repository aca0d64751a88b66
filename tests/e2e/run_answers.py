#!/usr/bin/env python3
"""Runs one table of SPARQL queries through the CppZarvo binary and compares
every answer, as a multiset, with the answer the table gives.

Usage: run_answers.py <CppZarvo binary> <case folder>

A case folder holds
  data.ttl   the data, imported into a "seq" store and materialised;
  queries    the table: blocks separated by empty lines, each a line
             "query: <SPARQL text>" followed by one line "answer: <row>"
             per expected answer (none for an empty answer); a row is the
             answer's terms as the shell prints them ("UNDEF" for an
             unbound one), separated by blanks. Lines starting with "#"
             are comments.

Each query is run by the shell with every combination of the variables
"bushy" and "distinct" on and off (its answers written by "set output" to a
file, a line per returned tuple, "# n" counting it n times), and once more
through the SPARQL endpoint (the JSON results, a binding per answer). Rows
are compared with every IRI written in full (the table's prefixed names
expanded with the query's PREFIX declarations and xsd:, the shell's with
the prefixes its answer file declares). Exits with 1 when some answer
differs, with 0 otherwise.
"""

import collections
import json
import os
import re
import shutil
import sys
import tempfile
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from text_comparison import describe_multiset_difference, tail
from zarvo_shell import Shell

STARTUP_TIMEOUT_SECONDS = 120
REQUEST_TIMEOUT_SECONDS = 60

XSD = "http://www.w3.org/2001/XMLSchema#"
COMBINATIONS = [(bushy, distinct) for bushy in ("true", "false") for distinct in ("true", "false")]


def read_table(path):
    queries = []
    current = None
    with open(path, encoding="utf-8") as table:
        for line in table:
            line = line.rstrip("\n")
            if not line.strip():
                current = None
                continue
            if line.startswith("#"):
                continue
            if line.startswith("query: "):
                current = {"text": line[len("query: "):], "answers": []}
                queries.append(current)
            elif line.startswith("answer:") and current is not None:
                current["answers"].append(" ".join(line[len("answer:"):].split()))
            else:
                sys.exit("%s: cannot read the line %r" % (path, line))
    return queries


def declared_prefixes(query_text):
    prefixes = {"xsd:": XSD}
    for name, iri in re.findall(r"PREFIX\s+([A-Za-z0-9_-]*:)\s*<([^>]*)>", query_text, re.IGNORECASE):
        prefixes[name] = iri
    return prefixes


def print_json_term(term):
    """A term of the JSON results in the canonical form of canonical_row."""
    if term["type"] == "uri":
        return "<" + term["value"] + ">"
    if term["type"] == "bnode":
        return "_:" + term["value"]
    value = term["value"].replace("\\", "\\\\").replace('"', '\\"')
    if "xml:lang" in term:
        return '"%s"@%s' % (value, term["xml:lang"])
    datatype = term.get("datatype", XSD + "string")
    if datatype == XSD + "integer":
        return term["value"]
    if datatype == XSD + "string":
        return '"%s"' % value
    return '"%s"^^<%s>' % (value, datatype)


TERM = re.compile(r'"(?:[^"\\]|\\.)*"(?:\^\^\S+|@\S+)?|\S+')


def expand(name, prefixes):
    """A prefixed name as a full IRI in angle brackets; anything else as it is."""
    if name.startswith("<") or name.startswith("_:"):
        return name
    prefix, colon, local = name.partition(":")
    if colon and prefix + ":" in prefixes and not name[0].isdigit():
        return "<" + prefixes[prefix + ":"] + local + ">"
    return name


def canonical_row(row, prefixes):
    """A row with every IRI, datatypes included, written in full."""
    terms = []
    for term in TERM.findall(row):
        if term.startswith('"'):
            literal = re.fullmatch(r'("(?:[^"\\]|\\.)*")\^\^(\S+)', term)
            if literal is not None:
                term = literal.group(1) + "^^" + expand(literal.group(2), prefixes)
        else:
            term = expand(term, prefixes)
        terms.append(term)
    return " ".join(terms)


def read_answer_file(path):
    rows = collections.Counter()
    if not os.path.exists(path):
        return rows
    prefixes = {}
    with open(path, encoding="utf-8") as answers:
        for line in answers:
            line = line.rstrip("\n")
            declaration = re.fullmatch(r"@prefix (\S*:) <([^>]*)> \.", line)
            if declaration is not None:
                prefixes[declaration.group(1)] = declaration.group(2)
                continue
            if not line:
                continue
            match = re.fullmatch(r"(.*?) ?\. (?:# ([0-9]+))?", line)
            if match is None:
                rows["unreadable line: " + line] += 1
                continue
            rows[canonical_row(match.group(1), prefixes)] += int(match.group(2) or "1")
    return rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary = os.path.abspath(sys.argv[1])
    case = os.path.abspath(sys.argv[2])
    queries = read_table(os.path.join(case, "queries"))
    root = tempfile.mkdtemp()
    try:
        for folder in ("facts", "queries", "output", "stores", "dlog"):
            os.mkdir(os.path.join(root, folder))
        shutil.copy(os.path.join(case, "data.ttl"), os.path.join(root, "facts", "data.ttl"))
        script = ["init seq", "import data.ttl", "mat"]
        for number, query in enumerate(queries):
            with open(os.path.join(root, "queries", "q%d.sparql" % number), "w", encoding="utf-8") as file:
                file.write(query["text"] + "\n")
            for bushy, distinct in COMBINATIONS:
                script += ["set bushy " + bushy, "set distinct " + distinct,
                           "set output q%d-%s-%s.txt" % (number, bushy, distinct), "run q%d.sparql" % number]
        # The endpoint's time limit is the test's, far above what a request
        # takes on a busy machine, rather than the default.
        script += ["set output null", "set endpoint-time-limit %d" % (REQUEST_TIMEOUT_SECONDS * 1000), "endpoint start 0"]
        with open(os.path.join(root, "script"), "w", encoding="utf-8") as file:
            file.write("\n".join(script) + "\n")
        shell = Shell(binary, os.path.join(root, "script"), root, STARTUP_TIMEOUT_SECONDS)
        failures = []
        try:
            port = shell.endpoint_port()
            if port is None:
                print(tail(shell.output))
                sys.exit("The endpoint did not start.")
            for number, query in enumerate(queries):
                expected = collections.Counter(canonical_row(row, declared_prefixes(query["text"])) for row in query["answers"])
                for bushy, distinct in COMBINATIONS:
                    actual = read_answer_file(os.path.join(root, "output", "q%d-%s-%s.txt" % (number, bushy, distinct)))
                    if actual != expected:
                        failures.append((query["text"], "shell, bushy %s, distinct %s" % (bushy, distinct), expected, actual))
                request = urllib.request.Request("http://127.0.0.1:%s/sparql?%s" % (port, urllib.parse.urlencode({"query": query["text"], "output": "json"})))
                try:
                    with urllib.request.urlopen(request, timeout=REQUEST_TIMEOUT_SECONDS) as response:
                        document = json.loads(response.read().decode("utf-8"))
                    variables = document["head"]["vars"]
                    actual = collections.Counter(" ".join(print_json_term(binding[variable]) if variable in binding else "UNDEF" for variable in variables)
                                                 for binding in document["results"]["bindings"])
                except Exception as error:
                    actual = collections.Counter(["request failed: " + str(error)])
                if actual != expected:
                    failures.append((query["text"], "endpoint", expected, actual))
        finally:
            shell.finish()
        for text, where, expected, actual in failures:
            print("FAILED (%s): %s" % (where, text))
            print("    " + describe_multiset_difference(actual, expected).replace("\n", "\n    "))
        if failures:
            print(tail(shell.output))
            sys.exit(1)
        print("%d queries, %d runs each: every answer as expected." % (len(queries), len(COMBINATIONS) + 1))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
