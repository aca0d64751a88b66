package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static tech.zarvo.JZarvo.store.TestSupport.NO_PREFIXES;
import static tech.zarvo.JZarvo.store.TestSupport.iri;
import static tech.zarvo.JZarvo.store.TestSupport.messageOf;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.api.Test;

import tech.zarvo.JZarvo.JRDFStoreException;

/** The import and bulk triple natives of DataStore. */
class ImportNativesTest {

    private static final String[] TRIPLE = { "http://ex.org/s", "http://ex.org/p", "http://ex.org/o" };
    private static final int[] IRIS = { 1, 1, 1 };

    @Test
    void addTriples() throws JRDFStoreException {
        try (DataStore store = new DataStore("seq", false)) {
            final long handle = store.getPointer();
            DataStore.nAddTriples(handle, new String[0], new int[0], 0);
            assertEquals(0, store.getTriplesCount());
            assertEquals("There is a mismatch in the encoding of the imported triples.", messageOf(() -> DataStore.nAddTriples(handle, TRIPLE, new int[] { 1, 1, 1, 1, 1, 1 }, 0)));
            assertEquals("There is a mismatch in the encoding of the imported triples.", messageOf(() -> DataStore.nAddTriples(handle, new String[] { "a", "b", "c", "d" }, new int[] { 1, 1, 1, 1 }, 0)));
            assertEquals("The datatype-ID array is null.", messageOf(() -> DataStore.nAddTriples(handle, TRIPLE, null, 0)));
            // Nothing was resolved by the calls that failed on their arrays.
            assertEquals(4, store.getDictionary().getMaxResourceID());
            // What was resolved before a failure stays resolved.
            assertEquals("Element 1 of the string array is null.", messageOf(() -> DataStore.nAddTriples(handle, new String[] { "http://ex.org/s", null, "http://ex.org/o" }, IRIS, 0)));
            assertEquals(5, store.getDictionary().getMaxResourceID());
            // Update type 5 adds at once, like 0; datatype 257 is 1 (IRI).
            store.addTriples(new String[] { "http://ex.org/s", "http://ex.org/p", "http://ex.org/o2" }, new int[] { 1, 257, 1 }, DataStore.UpdateType.ADD_AT_ONCE);
            DataStore.nAddTriples(handle, TRIPLE, IRIS, 5);
            assertEquals(2, store.getTriplesCount());
            // Scheduled changes wait for the materialisation.
            store.addTriples(TRIPLE, IRIS, DataStore.UpdateType.SCHEDULE_FOR_DELETION);
            assertEquals(2, store.getTriplesCount());
            store.applyRules();
            assertEquals(1, store.getTriplesCount());
        }
    }

    @Test
    void addTriplesByResourceIDs() throws JRDFStoreException {
        try (DataStore store = new DataStore("seq", false)) {
            final long handle = store.getPointer();
            final int s = (int)iri(store, "http://ex.org/s");
            final int p = (int)iri(store, "http://ex.org/p");
            final int o = (int)iri(store, "http://ex.org/o");
            DataStore.nAddTriplesByResourceIDs(handle, new int[0], 0);
            assertEquals("mismatch in the encoding of the imported triples", messageOf(() -> DataStore.nAddTriplesByResourceIDs(handle, new int[] { s, p, o, s }, 0)));
            assertEquals("The resource ID " + (o + 1) + " has not been issued by the dictionary.", messageOf(() -> DataStore.nAddTriplesByResourceIDs(handle, new int[] { s, p, o, s, p, o + 1 }, 0)));
            assertEquals("The resource ID -1 has not been issued by the dictionary.", messageOf(() -> DataStore.nAddTriplesByResourceIDs(handle, new int[] { s, p, -1 }, 0)));
            // A batch with a bad ID adds none of its triples.
            assertEquals(0, store.getTriplesCount());
            DataStore.nAddTriplesByResourceIDs(handle, new int[] { s, p, o, o, p, s }, 5);
            assertEquals(2, store.getTriplesCount());
            store.addTriplesByResourceIDs(new int[] { s, p, o }, DataStore.UpdateType.SCHEDULE_FOR_DELETION);
            store.applyRules();
            assertEquals(1, store.getTriplesCount());
        }
    }

    @Test
    void importText() throws JRDFStoreException {
        try (DataStore store = new DataStore("seq", false)) {
            final long handle = store.getPointer();
            assertEquals("Mismatch in prefixes encoding.", messageOf(() -> DataStore.nImportText(handle, TestSupport.FIXTURE_DATA, 0, false, new String[] { "ex:", "http://ex.org/", "x:" })));
            assertEquals(0, store.getTriplesCount());
            assertEquals("The update type 3 is unknown; it must be 0 (add at once), 1 (schedule for addition) or 2 (schedule for deletion).",
                messageOf(() -> DataStore.nImportText(handle, TestSupport.FIXTURE_DATA, 3, false, NO_PREFIXES)));
            // The good statements around a bad one are imported, then it throws.
            final String message = messageOf(() -> store.importText("<http://ex.org/x> <http://ex.org/p> <http://ex.org/y> .\n<http://ex.org/x> <http://ex.org/p> .\n<http://ex.org/y> <http://ex.org/p> <http://ex.org/z> .\n", DataStore.UpdateType.ADD_AT_ONCE));
            assertTrue(message.startsWith("Error during import: "), message);
            assertEquals(2, store.getTriplesCount());
            // Only the given prefixes are known; a refused name is skipped.
            store.importText("ex:a ex:q ex:b .", DataStore.UpdateType.ADD_AT_ONCE, false, Map.of("ex:", "http://ex.org/"));
            assertEquals(3, store.getTriplesCount());
            final String undeclared = messageOf(() -> DataStore.nImportText(handle, "ex:a rdf:type ex:b .", 0, false, new String[] { "ex:", "http://ex.org/", "not a name", "http://x/" }));
            assertTrue(undeclared.contains("The prefix name in the local IRI 'rdf:type' has not been bound."), undeclared);
            assertEquals(3, store.getTriplesCount());
        }
    }

    @Test
    void importTextWithDecomposedRules() throws JRDFStoreException {
        try (DataStore store = new DataStore("seq", false)) {
            store.importText(TestSupport.FIXTURE_DATA, DataStore.UpdateType.SCHEDULE_FOR_ADDITION);
            store.importText(TestSupport.FIXTURE_RULE, DataStore.UpdateType.SCHEDULE_FOR_ADDITION, true, Map.of());
            store.applyRules();
            try (TupleIterator answers = store.compileQuery("SELECT ?x WHERE { ?x <http://ex.org/grandparentOf> ?z }", Map.of())) {
                assertEquals(1, answers.open());
                assertEquals(iri(store, "http://ex.org/a"), answers.getResourceID(0));
            }
        }
    }

    @Test
    void importFiles() throws Exception {
        final Path folder = TestSupport.newFolder();
        try (DataStore store = new DataStore("seq", false)) {
            final long handle = store.getPointer();
            final String data = Files.writeString(folder.resolve("data.ttl"), TestSupport.FIXTURE_DATA).toString();
            final String rules = Files.writeString(folder.resolve("rules.dlog"), TestSupport.FIXTURE_RULE).toString();
            DataStore.nImportFiles(handle, new String[0], 0);
            final String missing = folder.resolve("missing.ttl").toString();
            assertEquals("Cannot open file '" + missing + "'; error 2: No such file or directory", messageOf(() -> store.importFiles(new String[] { missing }, DataStore.UpdateType.ADD_AT_ONCE)));
            assertEquals("The update type -1 is unknown; it must be 0 (add at once), 1 (schedule for addition) or 2 (schedule for deletion).", messageOf(() -> DataStore.nImportFiles(handle, new String[] { data }, -1)));
            assertEquals("The file-name array is null.", messageOf(() -> DataStore.nImportFiles(handle, null, 0)));
            store.importFiles(new String[] { data, rules }, DataStore.UpdateType.SCHEDULE_FOR_ADDITION);
            store.applyRules();
            assertEquals(5, store.getTriplesCount());
        }
        finally {
            TestSupport.removeFolder(folder);
        }
    }

    @Test
    void threadsShareOneStore() throws Exception {
        // Natives on several Java threads are held apart on a sequential store.
        try (DataStore store = new DataStore("seq", false)) {
            final int threads = 4;
            final int triplesPerThread = 200;
            final List<Thread> workers = new ArrayList<>();
            final List<Throwable> failures = Collections.synchronizedList(new ArrayList<>());
            for (int thread = 0; thread < threads; ++thread) {
                final int number = thread;
                workers.add(new Thread(() -> {
                    try {
                        for (int index = 0; index < triplesPerThread; ++index) {
                            store.addTriples(new String[] { "http://ex.org/s" + number + "-" + index, "http://ex.org/p", "http://ex.org/o" }, IRIS, DataStore.UpdateType.ADD_AT_ONCE);
                            store.getTriplesCount();
                        }
                    }
                    catch (Throwable throwable) {
                        failures.add(throwable);
                    }
                }));
            }
            for (Thread worker : workers)
                worker.start();
            for (Thread worker : workers)
                worker.join();
            assertEquals(List.of(), failures);
            assertEquals(threads * triplesPerThread, store.getTriplesCount());
        }
    }

}
