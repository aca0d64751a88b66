package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static tech.zarvo.JZarvo.store.TestSupport.messageOf;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

import org.junit.jupiter.api.Test;

import tech.zarvo.JZarvo.JRDFStoreException;

/**
 * The Java bridge answers the queries every front end answers alike, with
 * the same scoping, and reports the same failures with the same messages,
 * read from the files of tests/support/front-ends (the folder is the
 * property zarvo.frontEnds). Its medium is a JRDFStoreException, whatever
 * the kind of the failure.
 */
class FrontEndAgreementTest {

    /** The memory case's headroom, as the C++ tests have it. */
    private static final long MEMORY_CASE_HEADROOM = 160L << 20;

    private static Path getFolder() {
        return Path.of(System.getProperty("zarvo.frontEnds"));
    }

    /** The lines of a file of cases without its comments, split at tabs. */
    private static List<String[]> readCaseFile(String fileName) throws IOException {
        final List<String[]> lines = new ArrayList<>();
        for (final String line : Files.readAllLines(getFolder().resolve(fileName)))
            if (!line.isEmpty() && line.charAt(0) != '#')
                lines.add(line.split("\t", -1));
        return lines;
    }

    private static DataStore newCaseStore(String dataFileName) throws JRDFStoreException {
        final DataStore store = new DataStore("seq", false);
        store.importFiles(new String[] { getFolder().resolve(dataFileName).toString() }, DataStore.UpdateType.SCHEDULE_FOR_ADDITION);
        store.applyRules();
        return store;
    }

    /** A value written canonically. */
    private static String getValue(long resourceID, Dictionary.Resource resource) {
        if (resourceID == 0)
            return "UNDEF";
        switch (resource.datatypeID) {
        case Dictionary.IRI_REFERENCE:
            return "<" + resource.lexicalForm + ">";
        case Dictionary.XSD_STRING:
            return "\"" + resource.lexicalForm + "\"";
        case Dictionary.XSD_INTEGER:
            return resource.lexicalForm;
        case Dictionary.XSD_FLOAT:
            return "\"" + resource.lexicalForm + "\"^^<http://www.w3.org/2001/XMLSchema#float>";
        case Dictionary.XSD_DOUBLE:
            return "\"" + resource.lexicalForm + "\"^^<http://www.w3.org/2001/XMLSchema#double>";
        default:
            return "\"" + resource.lexicalForm + "\"^^" + resource.datatypeID;
        }
    }

    /** The answers with the shell's default options, canonical and sorted. */
    private static List<String> answer(DataStore store, String queryText) throws JRDFStoreException {
        final Map<String, Long> multiplicities = new TreeMap<>();
        try (TupleIterator iterator = store.compileQuery(queryText, Map.of())) {
            final int arity = iterator.getArity();
            for (long multiplicity = iterator.open(); multiplicity != 0; multiplicity = iterator.getNext()) {
                final long[] resourceIDs = new long[arity];
                for (int position = 0; position < arity; ++position)
                    resourceIDs[position] = iterator.getResourceID(position);
                final Dictionary.Resource[] resources = store.getDictionary().getResources(resourceIDs);
                final StringBuilder row = new StringBuilder();
                for (int position = 0; position < arity; ++position)
                    row.append(getValue(resourceIDs[position], resources[position])).append(' ');
                multiplicities.merge(row.toString(), multiplicity, Long::sum);
            }
        }
        final List<String> rows = new ArrayList<>();
        multiplicities.forEach((row, multiplicity) -> rows.add(row + "x" + multiplicity));
        return rows;
    }

    @Test
    void theQueriesOfEveryFrontEndGetTheSameAnswers() throws Exception {
        final Map<String, List<String>> answers = new HashMap<>();
        for (final String[] query : readCaseFile("queries.txt"))
            answers.put(query[0], new ArrayList<>());
        for (final String[] answer : readCaseFile("answers.txt"))
            answers.get(answer[0]).add(answer[1]);
        try (DataStore store = newCaseStore("data.ttl")) {
            for (final String[] query : readCaseFile("queries.txt")) {
                final List<String> expected = answers.get(query[0]);
                expected.sort(null);
                assertEquals(expected, answer(store, query[1]), query[0]);
            }
        }
    }

    /** The soft limit of the address space, as prlimit takes it. */
    private static String getAddressSpaceLimit() throws IOException {
        for (final String line : Files.readAllLines(Path.of("/proc/self/limits")))
            if (line.startsWith("Max address space"))
                return line.substring("Max address space".length()).trim().split("\\s+")[0];
        throw new IOException("/proc/self/limits has no address space limit.");
    }

    private static long getAddressSpace() throws IOException {
        for (final String line : Files.readAllLines(Path.of("/proc/self/status")))
            if (line.startsWith("VmSize:"))
                return Long.parseLong(line.substring("VmSize:".length()).trim().split("\\s+")[0]) * 1024;
        throw new IOException("/proc/self/status has no VmSize.");
    }

    private static void setAddressSpaceLimit(String softLimit) throws Exception {
        final Process process = new ProcessBuilder("prlimit", "--pid", Long.toString(ProcessHandle.current().pid()), "--as=" + softLimit + ":").inheritIO().start();
        assertEquals(0, process.waitFor(), "prlimit failed");
    }

    @Test
    void theFailuresOfEveryFrontEndGetTheSameMessages() throws Exception {
        final Map<String, String[]> failures = new HashMap<>();
        for (final String[] failure : readCaseFile("failures.txt"))
            failures.put(failure[0], failure);
        // The syntax error and the functions that the engine lacks are
        // refused by the parser alike.
        try (DataStore store = newCaseStore("data.ttl")) {
            for (final String[] failure : failures.values())
                if (failure[0].equals("syntax-error") || failure[0].startsWith("unsupported-"))
                    assertEquals(failure[3], messageOf(() -> answer(store, failure[2])), failure[0]);
        }
        try (DataStore store = newCaseStore("memory.ttl")) {
            final String[] failure = failures.get("memory-exhausted");
            final String previousLimit = getAddressSpaceLimit();
            JRDFStoreException exception;
            setAddressSpaceLimit(Long.toString(getAddressSpace() + MEMORY_CASE_HEADROOM));
            try {
                exception = assertThrows(JRDFStoreException.class, () -> answer(store, failure[2]));
            }
            finally {
                setAddressSpaceLimit(previousLimit);
            }
            assertTrue(exception.getMessage().startsWith("RDFStoreException: " + failure[3] + " (file: "), exception.getMessage());
            assertTrue(exception.getMessage().contains("\n    RDFStoreException: The answers that the query keeps to remove duplicates do not fit in the address space that the limit of the process (ulimit -v) leaves. (file: "), exception.getMessage());
            assertTrue(exception.getMessage().contains("\n    RDFStoreException: Memory exhausted: the address space of the process ran out. "), exception.getMessage());
            // The store stays usable.
            assertEquals(List.of("<http://e/s7> x1"), answer(store, "SELECT ?a WHERE { ?a <http://e/p> <http://e/o7> }"));
        }
        final Path folder = TestSupport.newFolder();
        try (DataStore store = new DataStore("seq", false)) {
            final String[] failure = failures.get("missing-file");
            final String fileName = folder.resolve(failure[2]).toString();
            final String message = failure[3].replace("%s", fileName);
            final JRDFStoreException importFailure = assertThrows(JRDFStoreException.class, () -> store.importFiles(new String[] { fileName }, DataStore.UpdateType.SCHEDULE_FOR_ADDITION));
            assertTrue(importFailure.getMessage().contains("RDFStoreException: " + message + " (file: "), importFailure.getMessage());
            assertEquals(message, messageOf(() -> DataStore.load(fileName)));
        }
        finally {
            TestSupport.removeFolder(folder);
        }
    }

}
