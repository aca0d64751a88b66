#!/usr/bin/env python3
"""Writes a university data set of the LUBM profile as N-Triples.

    generate.py --scale N [--seed S] [--departments D] OUTPUT.nt

N universities (University0 .. N-1), each with 15 to 25 departments (or
exactly D when given, for tiny test files). The same scale, seed and
department count give a byte-identical file: every draw comes from a
splitmix64 stream of its own per university, so the file does not depend on
Python's random module or its version.

Next to OUTPUT.nt it writes OUTPUT.nt.counts: the answer counts of the
benchmark queries over the materialised data, worked out from the generated
model itself (who teaches, takes, advises and authors what), so that a store's
answers can be checked at every scale.
"""

import argparse
import json
import sys

UB = "http://swat.cse.lehigh.edu/onto/univ-bench.owl#"
TYPE = "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>"
ONTOLOGY = "<http://www.w3.org/2002/07/owl#Ontology>"
IMPORTS = "<http://www.w3.org/2002/07/owl#imports>"
UB_ONTOLOGY = "<http://swat.cse.lehigh.edu/onto/univ-bench.owl>"
# Degrees are drawn from this many universities, most of which have no
# departments in the file (as in the original data).
DEGREE_UNIVERSITIES = 1000
RESEARCH_AREAS = 30
MASK = (1 << 64) - 1

# (kind, count range per department, publications range, is a professor)
FACULTY = [("FullProfessor", (7, 10), (15, 20), True),
           ("AssociateProfessor", (10, 14), (10, 18), True),
           ("AssistantProfessor", (8, 11), (5, 10), True),
           ("Lecturer", (5, 7), (0, 5), False)]


def p(name):
    return "<" + UB + name + ">"


P = {name: p(name) for name in [
    "University", "Department", "FullProfessor", "AssociateProfessor", "AssistantProfessor",
    "Lecturer", "UndergraduateStudent", "GraduateStudent", "Course", "GraduateCourse",
    "ResearchGroup", "Publication", "TeachingAssistant", "ResearchAssistant", "name",
    "subOrganizationOf", "teacherOf", "undergraduateDegreeFrom", "mastersDegreeFrom",
    "doctoralDegreeFrom", "worksFor", "headOf", "emailAddress", "telephone",
    "researchInterest", "memberOf", "takesCourse", "advisor", "teachingAssistantOf",
    "publicationAuthor"]}


class Random:
    """splitmix64: small, fast enough, and fixed for good."""

    def __init__(self, *keys):
        self.state = 0x9E3779B97F4A7C15
        for key in keys:
            self.state = (self.state ^ (key & MASK)) * 0xBF58476D1CE4E5B9 & MASK
            self.next()

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9 & MASK
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def between(self, low, high):
        return low + self.next() % (high - low + 1)

    def sample(self, n, k):
        """k distinct values of range(n), in draw order."""
        chosen = []
        seen = set()
        while len(chosen) < min(k, n):
            value = self.below(n)
            if value not in seen:
                seen.add(value)
                chosen.append(value)
        return chosen


def university_iri(index):
    return "<http://www.University%d.edu>" % index


class Counts:
    """Answer counts of the benchmark queries, summed over the departments."""

    def __init__(self):
        self.c = {key: 0 for key in [
            "lubm-q01", "lubm-q02", "lubm-q03", "lubm-q04", "lubm-q05", "lubm-q06", "lubm-q07",
            "lubm-q08", "lubm-q09", "lubm-q10", "lubm-q11", "lubm-q12", "lubm-q13", "lubm-q14",
            "extra-optional", "extra-union", "extra-minus", "extra-filter", "extra-bind",
            "extra-values", "extra-subquery", "extra-distinct"]}
        self.undergraduate_universities = set()


def generate_department(out, counts, rng, u, d):
    dept = "http://www.Department%d.University%d.edu" % (d, u)
    dept_iri = "<" + dept + ">"
    first = u == 0 and d == 0
    in_u0 = u == 0
    emit = out.append
    emit("<file:///University%d_%d.owl> %s %s .\n" % (u, d, TYPE, ONTOLOGY))
    emit("<file:///University%d_%d.owl> %s %s .\n" % (u, d, IMPORTS, UB_ONTOLOGY))
    emit("%s %s %s .\n" % (university_iri(u), TYPE, P["University"]))
    emit('%s %s "University%d" .\n' % (university_iri(u), P["name"], u))
    emit("%s %s %s .\n" % (dept_iri, TYPE, P["Department"]))
    emit('%s %s "Department%d" .\n' % (dept_iri, P["name"], d))
    emit("%s %s %s .\n" % (dept_iri, P["subOrganizationOf"], university_iri(u)))

    def degree(subject, prop):
        v = rng.below(DEGREE_UNIVERSITIES)
        emit("%s %s %s .\n" % (university_iri(v), TYPE, P["University"]))
        emit("%s %s %s .\n" % (subject, P[prop], university_iri(v)))
        return v

    # Faculty first; each teaches one or two courses and one or two
    # graduate courses, numbered in the order they are handed out.
    faculty = []          # (iri, kind, is professor, courses, graduate courses)
    courses = 0
    graduate_courses = 0
    publications = []     # (iri, author iri)
    for kind, (low, high), (pub_low, pub_high), professor in FACULTY:
        for i in range(rng.between(low, high)):
            iri = "<%s/%s%d>" % (dept, kind, i)
            name = "%s%d" % (kind, i)
            emit("%s %s %s .\n" % (iri, TYPE, P[kind]))
            emit('%s %s "%s" .\n' % (iri, P["name"], name))
            mine = list(range(courses, courses + rng.between(1, 2)))
            courses += len(mine)
            mine_graduate = list(range(graduate_courses, graduate_courses + rng.between(1, 2)))
            graduate_courses += len(mine_graduate)
            for c in mine:
                emit("%s %s <%s/Course%d> .\n" % (iri, P["teacherOf"], dept, c))
            for c in mine_graduate:
                emit("%s %s <%s/GraduateCourse%d> .\n" % (iri, P["teacherOf"], dept, c))
            degrees = {degree(iri, "undergraduateDegreeFrom"), degree(iri, "mastersDegreeFrom"),
                       degree(iri, "doctoralDegreeFrom")}
            if u in degrees:
                pass
            if 0 in degrees:
                counts.c["lubm-q13"] += 1
            emit("%s %s %s .\n" % (iri, P["worksFor"], dept_iri))
            emit('%s %s "%s@Department%d.University%d.edu" .\n' % (iri, P["emailAddress"], name, d, u))
            emit('%s %s "xxx-xxx-xxxx" .\n' % (iri, P["telephone"]))
            if professor:
                area = rng.below(RESEARCH_AREAS)
                emit('%s %s "Research%d" .\n' % (iri, P["researchInterest"], area))
                if kind == "FullProfessor" and area in (3, 4):
                    counts.c["extra-filter"] += 1
            for n in range(rng.between(pub_low, pub_high)):
                publications.append(("<%s/%s/Publication%d>" % (dept, name, n), iri))
            faculty.append((iri, kind, professor, mine, mine_graduate))
            if first and kind == "AssistantProfessor" and i == 0:
                counts.c["lubm-q03"] = len(publications) - sum(1 for _, a in publications if a != iri)
            if in_u0 and kind == "Lecturer":
                counts.c["extra-bind"] += 1
    teacher_of_course = {}
    teacher_of_graduate_course = {}
    for index, (iri, kind, professor, mine, mine_graduate) in enumerate(faculty):
        for c in mine:
            teacher_of_course[c] = index
        for c in mine_graduate:
            teacher_of_graduate_course[c] = index
    counts.c["extra-union"] += courses + graduate_courses
    head = faculty[rng.below(sum(1 for f in faculty if f[1] == "FullProfessor"))][0]
    emit("%s %s %s .\n" % (head, P["headOf"], dept_iri))
    professors = [index for index, f in enumerate(faculty) if f[2]]
    if first:
        counts.c["lubm-q04"] = len(professors)
    if in_u0:
        counts.c["lubm-q12"] += 1
    associate0 = next(index for index, f in enumerate(faculty) if f[1] == "AssociateProfessor")
    values_courses = {("Course", 0), ("Course", 1), ("GraduateCourse", 0)}

    def student(kind, i):
        # The facts every student has: type, name, department, mail, phone.
        iri = "<%s/%s%d>" % (dept, kind, i)
        name = "%s%d" % (kind, i)
        emit("%s %s %s .\n" % (iri, TYPE, P[kind]))
        emit('%s %s "%s" .\n' % (iri, P["name"], name))
        emit("%s %s %s .\n" % (iri, P["memberOf"], dept_iri))
        emit('%s %s "%s@Department%d.University%d.edu" .\n' % (iri, P["emailAddress"], name, d, u))
        emit('%s %s "xxx-xxx-xxxx" .\n' % (iri, P["telephone"]))
        return iri

    # Undergraduates: 8 to 14 per faculty member, a fifth of them advised by
    # a professor.
    undergraduates = len(faculty) * rng.between(8, 14)
    for i in range(undergraduates):
        iri = student("UndergraduateStudent", i)
        taken = rng.sample(courses, rng.between(2, 4))
        for c in taken:
            emit("%s %s <%s/Course%d> .\n" % (iri, P["takesCourse"], dept, c))
            if first and teacher_of_course[c] == associate0:
                counts.c["lubm-q07"] += 1
            if first and ("Course", c) in values_courses:
                counts.c["extra-values"] += 1
        if rng.below(5) == 0:
            advisor = professors[rng.below(len(professors))]
            emit("%s %s %s .\n" % (iri, P["advisor"], faculty[advisor][0]))
            counts.c["lubm-q09"] += sum(1 for c in taken if teacher_of_course[c] == advisor)

    # Graduate students: 3 to 4 per faculty member, each advised by a
    # professor; about a fifth teach a course, about a quarter assist in
    # research, never both.
    graduates = len(faculty) * rng.between(3, 4)
    teaching = rng.sample(graduates, min(courses, graduates * 22 // 100))
    assistant_course = {g: c for g, c in zip(teaching, rng.sample(courses, len(teaching)))}
    graduate_iris = []
    for i in range(graduates):
        iri = student("GraduateStudent", i)
        graduate_iris.append(iri)
        taken = rng.sample(graduate_courses, rng.between(1, 3))
        for c in taken:
            emit("%s %s <%s/GraduateCourse%d> .\n" % (iri, P["takesCourse"], dept, c))
            if first and c == 0:
                counts.c["lubm-q01"] += 1
                counts.c["lubm-q10"] += 1
            if first and teacher_of_graduate_course[c] == associate0:
                counts.c["lubm-q07"] += 1
            if first and ("GraduateCourse", c) in values_courses:
                counts.c["extra-values"] += 1
        v = degree(iri, "undergraduateDegreeFrom")
        counts.undergraduate_universities.add(v)
        if v == u:
            counts.c["lubm-q02"] += 1
        if v == 0:
            counts.c["lubm-q13"] += 1
        advisor = professors[rng.below(len(professors))]
        emit("%s %s %s .\n" % (iri, P["advisor"], faculty[advisor][0]))
        counts.c["lubm-q09"] += sum(1 for c in taken if teacher_of_graduate_course[c] == advisor)
        if faculty[advisor][1] == "FullProfessor":
            counts.c["extra-subquery"] += 1
        if i in assistant_course:
            emit("%s %s %s .\n" % (iri, TYPE, P["TeachingAssistant"]))
            emit("%s %s <%s/Course%d> .\n" % (iri, P["teachingAssistantOf"], dept, assistant_course[i]))
        elif rng.below(100) < 37:
            emit("%s %s %s .\n" % (iri, TYPE, P["ResearchAssistant"]))
    counts.c["extra-union"] += len(assistant_course)
    if first:
        counts.c["extra-optional"] = graduates
    if in_u0:
        counts.c["extra-minus"] += graduates - len(assistant_course)

    # Publications: the faculty author first, then graduate students of the
    # department who each co-author up to five of them.
    authors = [[a] for _, a in publications]
    if publications:
        for g in graduate_iris:
            for n in rng.sample(len(publications), rng.between(0, 5)):
                authors[n].append(g)
    for (iri, _), names in zip(publications, authors):
        emit("%s %s %s .\n" % (iri, TYPE, P["Publication"]))
        emit('%s %s "%s" .\n' % (iri, P["name"], iri[iri.rindex("/") + 1:-1]))
        for a in names:
            emit("%s %s %s .\n" % (iri, P["publicationAuthor"], a))

    for c in range(courses):
        emit("<%s/Course%d> %s %s .\n" % (dept, c, TYPE, P["Course"]))
        emit('<%s/Course%d> %s "Course%d" .\n' % (dept, c, P["name"], c))
    for c in range(graduate_courses):
        emit("<%s/GraduateCourse%d> %s %s .\n" % (dept, c, TYPE, P["GraduateCourse"]))
        emit('<%s/GraduateCourse%d> %s "GraduateCourse%d" .\n' % (dept, c, P["name"], c))

    groups = rng.between(10, 20)
    for g in range(groups):
        iri = "<%s/ResearchGroup%d>" % (dept, g)
        emit("%s %s %s .\n" % (iri, TYPE, P["ResearchGroup"]))
        emit("%s %s %s .\n" % (iri, P["subOrganizationOf"], dept_iri))

    students = undergraduates + graduates
    counts.c["lubm-q06"] += students
    counts.c["lubm-q14"] += undergraduates
    if first:
        counts.c["lubm-q05"] = students + len(faculty)
    if in_u0:
        counts.c["lubm-q08"] += students
        counts.c["lubm-q11"] += groups


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scale", type=int, required=True, help="number of universities")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--departments", type=int, default=0,
                        help="departments per university (default: 15 to 25, drawn)")
    parser.add_argument("output")
    args = parser.parse_args()
    if args.scale < 1 or args.departments < 0 or args.seed < 0:
        parser.error("scale must be at least 1; seed and departments must not be negative")
    counts = Counts()
    lines = 0
    with open(args.output, "w", encoding="ascii", newline="\n") as out:
        for u in range(args.scale):
            rng = Random(args.seed, u)
            departments = args.departments or rng.between(15, 25)
            for d in range(departments):
                chunk = []
                generate_department(chunk, counts, rng, u, d)
                lines += len(chunk)
                out.write("".join(chunk))
    counts.c["extra-distinct"] = len(counts.undergraduate_universities)
    result = {"scale": args.scale, "seed": args.seed, "departments": args.departments,
              "lines": lines, "counts": counts.c}
    with open(args.output + ".counts", "w", encoding="ascii", newline="\n") as out:
        json.dump(result, out, indent=1, sort_keys=True)
        out.write("\n")
    print("%s: %d lines" % (args.output, lines), file=sys.stderr)


if __name__ == "__main__":
    main()
