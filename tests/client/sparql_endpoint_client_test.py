#!/usr/bin/env python3
"""Reads the answers of a running CppZarvo SPARQL endpoint with real SPARQL
clients: SPARQLWrapper sends the requests (as it sends them by default, and
as a POST of the query text), rdflib's result parsers read the XML, JSON,
CSV and TSV documents, rdflib's SPARQLStore queries the endpoint as a
store, and curl asks for each format with an Accept header.

Usage: sparql_endpoint_client_test.py <CppZarvo binary>

The shell runs a script that creates a store, imports a small Turtle file,
materialises it and starts the endpoint on a port that the system picks on
127.0.0.1; the test reads the port from the shell's output, runs the
clients, then stops the endpoint and ends the shell.

The values come twice: from the stored facts, and from a VALUES block of
the query itself, which needs nothing in the store. When the build has no
import or mat command yet, the shell says so and the checks of stored facts
(the only ones with blank nodes) are skipped with a note.

It exits with 77 (a skipped test for CTest) when the Python modules are
missing, with 1 when a check fails, and with 0 otherwise.
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.error
import urllib.parse
import urllib.request

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from zarvo_shell import Shell, check, exit_status, failures

SKIPPED = 77

try:
    from SPARQLWrapper import SPARQLWrapper, XML, JSON, CSV, TSV, POST, POSTDIRECTLY
    import rdflib
    from rdflib.plugins.stores.sparqlstore import SPARQLStore
    from rdflib import BNode, Literal, URIRef
    from rdflib.namespace import XSD
    from rdflib.query import Result
except ImportError as error:
    print("SKIPPED: the Python modules SPARQLWrapper and rdflib are needed (" + str(error) + ").")
    sys.exit(SKIPPED)

STARTUP_TIMEOUT_SECONDS = 60
REQUEST_TIMEOUT_SECONDS = 60

EX = "http://ex.org/"

DATA = r'''@prefix ex: <http://ex.org/> .
@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .
ex:a ex:text "say \"hi\" & <bye>" .
ex:a ex:lines "one\ntwo\r\nthree\tfour" .
ex:a ex:lang "chat@home"@fr-CA .
ex:a ex:number 42 .
ex:a ex:negative "-7"^^xsd:int .
ex:a ex:time "2020-01-02T03:04:05Z"^^xsd:dateTime .
ex:a ex:real "1.5"^^xsd:double .
ex:a ex:negativeZero "-0.0e0"^^xsd:double .
ex:a ex:positiveZero "0"^^xsd:double .
ex:a ex:infinity "INF"^^xsd:float .
ex:a ex:negativeInfinity "-INF"^^xsd:double .
ex:a ex:notANumber "NaN"^^xsd:double .
ex:a ex:flag true .
ex:a ex:node _:b1 .
ex:a ex:unicode "caf\u00e9 \u2713 \U0001D11E" .
ex:a ex:backslash "back\\slash, comma" .
ex:b ex:text "only b" .
'''

SCRIPT = '''init seq
import data.ttl
mat
endpoint start 0
'''

# The value of ?o for each predicate of ex:a, as rdflib gives it from the
# typed formats.
EXPECTED_VALUES = {
    "text": Literal('say "hi" & <bye>'),
    "lines": Literal("one\ntwo\r\nthree\tfour"),
    "lang": Literal("chat@home", lang="fr-CA"),
    "number": Literal("42", datatype=XSD.integer),
    "negative": Literal("-7", datatype=XSD.integer),
    "time": Literal("2020-01-02T03:04:05Z", datatype=XSD.dateTime, normalize=False),
    "real": Literal("1.5", datatype=XSD.double),
    # As the server writes them (CSV keeps only the text).
    "negativeZero": Literal("-0", datatype=XSD.double, normalize=False),
    "positiveZero": Literal("0", datatype=XSD.double, normalize=False),
    "infinity": Literal("INF", datatype=XSD.float, normalize=False),
    "negativeInfinity": Literal("-INF", datatype=XSD.double, normalize=False),
    "notANumber": Literal("NaN", datatype=XSD.double, normalize=False),
    "flag": Literal("true", datatype=XSD.boolean),
    "node": BNode("b1"),
    "unicode": Literal("caf\u00e9 \u2713 \U0001D11E"),
    "backslash": Literal("back\\slash, comma"),
}

def read_with_sparqlwrapper(endpoint, query, return_format, post_directly=False):
    """The raw document and the content type as SPARQLWrapper fetched them,
    with its own choice of parameters and headers (for TSV it sends "output"
    twice, as "tsv" and as the media type)."""
    sparql = SPARQLWrapper(endpoint)
    sparql.setTimeout(REQUEST_TIMEOUT_SECONDS)
    sparql.setQuery(query)
    sparql.setReturnFormat(return_format)
    if post_directly:
        # The query text as the body, of type application/sparql-query.
        sparql.setMethod(POST)
        sparql.setRequestMethod(POSTDIRECTLY)
    response = sparql.query()
    content_type = response.response.headers.get("Content-Type")
    raw = response.response.read()
    return raw, content_type


def parse_with_rdflib(raw, format_name):
    result = Result.parse(io.BytesIO(raw), format=format_name)
    check(result is not None, "rdflib could not parse the " + format_name + " document: " + repr(raw[:300]))
    return result


def rows_of(result):
    """The rows as dictionaries from variable names to terms (None when unbound)."""
    rows = []
    for binding in result.bindings:
        rows.append({str(variable): binding.get(variable) for variable in result.vars})
    return rows


def same_term(actual, expected):
    if expected is None:
        return actual is None
    # Blank-node labels are the server's; only the kind must survive.
    if isinstance(expected, BNode):
        return isinstance(actual, BNode)
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, URIRef):
        return actual == expected
    if actual.datatype != expected.datatype or actual.language != expected.language:
        return False
    # Floating-point values read back with their sign (-0.0 is not 0.0) and
    # as NaN, which equals nothing; rdflib's parsers normalise some texts.
    if isinstance(expected.value, float):
        return repr(actual.value) == repr(expected.value)
    # Typed values compare by value: parsers may write a date's zone as "Z"
    # or as "+00:00".
    if actual.value is not None and expected.value is not None:
        return actual.value == expected.value
    return str(actual) == str(expected)


def csv_form(term):
    """What rdflib reads back from the CSV form of a term: IRIs and blank
    nodes keep their kind, every literal becomes plain text."""
    if isinstance(term, (URIRef, BNode)) or term is None:
        return term
    return Literal(str(term))


# The same values without the store, written in the query (VALUES has no
# blank nodes); ex:none is unbound.
VALUES_QUERY = r'''SELECT ?p ?o WHERE { VALUES (?p ?o) {
    (<http://ex.org/text> "say \"hi\" & <bye>")
    (<http://ex.org/lines> "one\ntwo\r\nthree\tfour")
    (<http://ex.org/lang> "chat@home"@fr-CA)
    (<http://ex.org/number> 42)
    (<http://ex.org/negative> "-7"^^<http://www.w3.org/2001/XMLSchema#int>)
    (<http://ex.org/time> "2020-01-02T03:04:05Z"^^<http://www.w3.org/2001/XMLSchema#dateTime>)
    (<http://ex.org/real> "1.5"^^<http://www.w3.org/2001/XMLSchema#double>)
    (<http://ex.org/negativeZero> "-0.0e0"^^<http://www.w3.org/2001/XMLSchema#double>)
    (<http://ex.org/positiveZero> "0"^^<http://www.w3.org/2001/XMLSchema#double>)
    (<http://ex.org/infinity> "INF"^^<http://www.w3.org/2001/XMLSchema#float>)
    (<http://ex.org/negativeInfinity> "-INF"^^<http://www.w3.org/2001/XMLSchema#double>)
    (<http://ex.org/notANumber> "NaN"^^<http://www.w3.org/2001/XMLSchema#double>)
    (<http://ex.org/flag> true)
    (<http://ex.org/unicode> "caf\u00e9 \u2713 \U0001D11E")
    (<http://ex.org/backslash> "back\\slash, comma")
    (<http://ex.org/none> UNDEF)
} }'''

STORED_QUERY = "SELECT ?p ?o WHERE { <http://ex.org/a> ?p ?o }"


def check_values(endpoint, format_name, return_format, expected_content_type, query, expected_values):
    raw, content_type = read_with_sparqlwrapper(endpoint, query, return_format)
    check(content_type == expected_content_type, format_name + ": content type " + repr(content_type))
    result = parse_with_rdflib(raw, format_name)
    if result is None:
        return
    check([str(variable) for variable in result.vars] == ["p", "o"], format_name + ": variables " + repr(result.vars))
    rows = rows_of(result)
    check(len(rows) == len(expected_values), format_name + ": " + str(len(rows)) + " rows")
    for row in rows:
        local_name = str(row["p"])[len(EX):]
        check(local_name in expected_values, format_name + ": unexpected row " + repr(row))
        expected = expected_values.get(local_name)
        if format_name == "csv":
            expected = csv_form(expected)
        check(same_term(row["o"], expected),
              format_name + ": ex:" + local_name + " reads back as " + repr(row["o"]) + ", expected " + repr(expected))


def check_unbound(endpoint, format_name, return_format):
    query = ("SELECT ?s ?number ?text WHERE { ?s <http://ex.org/text> ?text "
             "OPTIONAL { ?s <http://ex.org/number> ?number } }")
    raw, _ = read_with_sparqlwrapper(endpoint, query, return_format)
    result = parse_with_rdflib(raw, format_name)
    if result is None:
        return
    rows = {str(row["s"]): row for row in rows_of(result)}
    check(set(rows) == {EX + "a", EX + "b"}, format_name + ": subjects " + repr(sorted(rows)))
    if EX + "b" in rows:
        check(rows[EX + "b"]["number"] is None, format_name + ": the unbound value reads as " + repr(rows[EX + "b"]["number"]))
        check(str(rows[EX + "b"]["text"]) == "only b", format_name + ": the value after the unbound one reads as " + repr(rows[EX + "b"]["text"]))
    if EX + "a" in rows:
        check(str(rows[EX + "a"]["number"]) == "42", format_name + ": the bound value reads as " + repr(rows[EX + "a"]["number"]))


def check_converted_by_sparqlwrapper(endpoint):
    """SPARQLWrapper's own conversions of the XML and JSON documents."""
    query = "SELECT ?o WHERE { VALUES ?o { \"chat@home\"@fr-CA } }"
    sparql = SPARQLWrapper(endpoint)
    sparql.setTimeout(REQUEST_TIMEOUT_SECONDS)
    sparql.setQuery(query)
    sparql.setReturnFormat(JSON)
    bindings = sparql.query().convert()["results"]["bindings"]
    check(bindings == [{"o": {"type": "literal", "value": "chat@home", "xml:lang": "fr-CA"}}], "json: converted to " + repr(bindings))
    sparql.setReturnFormat(XML)
    document = sparql.query().convert()
    literals = document.getElementsByTagName("literal")
    check(len(literals) == 1 and literals[0].getAttribute("xml:lang") == "fr-CA" and literals[0].firstChild.data == "chat@home",
          "xml: converted to " + document.toxml()[:300])


def check_posted_query(endpoint):
    """SPARQLWrapper's POST of the query text as the request body."""
    for format_name, return_format in [("json", JSON), ("tsv", TSV)]:
        raw, _ = read_with_sparqlwrapper(endpoint, "SELECT ?o WHERE { VALUES ?o { 42 } }", return_format, post_directly=True)
        result = parse_with_rdflib(raw, format_name)
        if result is not None:
            check([row["o"] for row in rows_of(result)] == [Literal("42", datatype=XSD.integer)], format_name + " posted: rows " + repr(rows_of(result)))


def check_sparql_store(endpoint):
    """rdflib's SPARQLStore sends only the query and asks for XML by Accept."""
    graph = rdflib.Graph(store=SPARQLStore(endpoint, returnFormat="xml"))
    rows = list(graph.query("SELECT ?p ?o WHERE { VALUES (?p ?o) { (<http://ex.org/number> 42) (<http://ex.org/lang> \"chat@home\"@fr-CA) } }"))
    check(sorted((str(p), o) for p, o in rows) == sorted([(EX + "number", Literal("42", datatype=XSD.integer)), (EX + "lang", Literal("chat@home", lang="fr-CA"))]),
          "SPARQLStore: rows " + repr(rows))


def check_accept_with_curl(endpoint):
    """curl with only the query and an Accept header; 406 when none fits."""
    curl = shutil.which("curl")
    if curl is None:
        print("NOTE: curl is missing; the checks of Accept headers with curl are skipped.")
        return
    query = "SELECT ?o WHERE { VALUES ?o { 42 } }"
    for accept, status, content_type in [
        (None, 200, "application/sparql-results+xml"),
        ("*/*", 200, "application/sparql-results+xml"),
        ("application/sparql-results+json", 200, "application/sparql-results+json"),
        ("text/csv;q=0.5, text/tab-separated-values;q=0.9", 200, "text/tab-separated-values; charset=UTF-8"),
        ("text/*", 200, "text/csv; charset=UTF-8; header=present"),
        ("text/html", 406, "text/plain; charset=UTF-8"),
    ]:
        command = [curl, "-s", "-G", "--max-time", str(REQUEST_TIMEOUT_SECONDS), "--data-urlencode", "query=" + query,
                   "-o", "/dev/null", "-w", "%{http_code} %{content_type}"]
        if accept is not None:
            command += ["-H", "Accept: " + accept]
        result = subprocess.run(command + [endpoint], capture_output=True, text=True)
        check(result.stdout == str(status) + " " + content_type, "curl with Accept " + repr(accept) + ": " + repr(result.stdout))


def check_failures(endpoint):
    for query, output, message in [
        ("SELECT ?x WHERE { ?x", "xml", "RDFStoreException: Line 1, column "),
        ("SELECT ?x WHERE { ?x rdf:type ?y }", "json", "RDFStoreException: Line 1, column "),
        ("SELECT ?x WHERE { ?x ?y ?z }", "XML", "Format with name 'XML' is not supported."),
        ("SELECT ?x WHERE { ?x ?y ?z }", "text/html", "Format with name 'text/html' is not supported."),
    ]:
        url = endpoint + "?" + urllib.parse.urlencode({"query": query, "output": output})
        try:
            urllib.request.urlopen(url, timeout=REQUEST_TIMEOUT_SECONDS)
            check(False, "a failing request was answered with success: " + query)
        except urllib.error.HTTPError as error:
            body = error.read().decode("utf-8")
            check(error.code == 400, "a failing request got status " + str(error.code))
            check(error.headers.get("Content-Type") == "text/plain; charset=UTF-8", "failure content type " + repr(error.headers.get("Content-Type")))
            check(body.startswith(message), "failure body " + repr(body))
            check("(file:" not in body, "the failure body names a source file: " + repr(body))


def main():
    if len(sys.argv) != 2:
        print("Usage: sparql_endpoint_client_test.py <CppZarvo binary>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="zarvo-endpoint-client-")
    shell = None
    try:
        os.mkdir(os.path.join(root, "facts"))
        with open(os.path.join(root, "facts", "data.ttl"), "w", encoding="utf-8") as file:
            file.write(DATA)
        with open(os.path.join(root, "script"), "w", encoding="utf-8") as file:
            file.write(SCRIPT)
        shell = Shell(binary, os.path.join(root, "script"), root, STARTUP_TIMEOUT_SECONDS)
        port = shell.endpoint_port()
        if port is None:
            print("FAILED: the endpoint did not start; the shell printed:\n" + shell.output)
            return 1
        endpoint = "http://127.0.0.1:" + port + "/sparql"
        stored_facts = "is not available in this build" not in shell.output
        if not stored_facts:
            print("NOTE: this build cannot import or materialise yet; the checks of stored facts are skipped.")
        values_without_store = dict(EXPECTED_VALUES)
        del values_without_store["node"]
        values_without_store["none"] = None
        for format_name, return_format, content_type in [
            ("xml", XML, "application/sparql-results+xml"),
            ("json", JSON, "application/sparql-results+json"),
            ("csv", CSV, "text/csv; charset=UTF-8; header=present"),
            ("tsv", TSV, "text/tab-separated-values; charset=UTF-8"),
        ]:
            check_values(endpoint, format_name, return_format, content_type, VALUES_QUERY, values_without_store)
            if stored_facts:
                check_values(endpoint, format_name, return_format, content_type, STORED_QUERY, EXPECTED_VALUES)
                check_unbound(endpoint, format_name, return_format)
        check_converted_by_sparqlwrapper(endpoint)
        check_posted_query(endpoint)
        check_sparql_store(endpoint)
        check_accept_with_curl(endpoint)
        check_failures(endpoint)
    except Exception as error:     # any failure of a client is a failed test
        check(False, repr(error))
    finally:
        if shell is not None:
            status = shell.finish()
            check(status == 0, "the shell ended with status " + repr(status))
            check("The SPARQL end point was successfully stopped." in shell.output, "the endpoint was not stopped; the shell printed:\n" + shell.output)
            if failures:
                print("The shell printed:\n" + shell.output)
        shutil.rmtree(root, ignore_errors=True)
    return exit_status("%d checks failed.", "All checks passed.")


if __name__ == "__main__":
    sys.exit(main())
