package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static tech.zarvo.JZarvo.store.TestSupport.messageOf;

import java.nio.file.Files;
import java.nio.file.Path;

import org.junit.jupiter.api.Test;

import tech.zarvo.JZarvo.JRDFStoreException;

/** The store natives of DataStore: main paths and failures. */
class DataStoreNativesTest {

    @Test
    void createFailuresLeaveTheHandlesAlone() {
        final long[] handles = { 7, 8 };
        assertEquals("Unknown data store type with name 'nope'.", messageOf(() -> DataStore.nCreate("nope", false, handles)));
        assertEquals("The Java string is null.", messageOf(() -> DataStore.nCreate(null, false, handles)));
        assertEquals("The store type name contains the character U+0000.", messageOf(() -> DataStore.nCreate("seq\u0000x", false, handles)));
        assertEquals("The handle array must have at least two elements.", messageOf(() -> DataStore.nCreate("seq", false, new long[1])));
        assertEquals("The handle array is null.", messageOf(() -> DataStore.nCreate("seq", false, null)));
        assertArrayEquals(new long[] { 7, 8 }, handles);
    }

    @Test
    void createInitializeCountDispose() throws JRDFStoreException {
        final long[] handles = new long[2];
        DataStore.nCreate("seq", true, handles);
        assertTrue(handles[0] != 0 && handles[1] != 0);
        DataStore.nInitialize(handles[0]);
        assertEquals(0, DataStore.nGetTriplesCount(handles[0]));
        assertEquals(4, Dictionary.nGetMaxResourceID(handles[1]));
        DataStore.nDispose(handles[0]);
        DataStore.nDispose(0);
    }

    @Test
    void handleZeroIsAFailure() {
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nInitialize(0)));
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nGetTriplesCount(0)));
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nApplyRules(0)));
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nMakeFactsExplicit(0)));
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nClearRulesAndMakeFactsExplicit(0)));
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nSave(0, "x")));
        assertEquals("The store handle is 0.", messageOf(() -> DataStore.nSetNumberOfThreads(0, 1)));
    }

    @Test
    void threadCounts() throws JRDFStoreException {
        try (DataStore store = new DataStore("seq", false)) {
            assertEquals("The number of threads must be between 1 and 65534.", messageOf(() -> store.setNumberOfThreads(0)));
            assertEquals("The number of threads must be between 1 and 65534.", messageOf(() -> store.setNumberOfThreads(-1)));
            assertEquals("The number of threads must be between 1 and 65534.", messageOf(() -> store.setNumberOfThreads(65535)));
            store.setNumberOfThreads(4);
        }
    }

    @Test
    void saveAndLoad() throws Exception {
        final Path folder = TestSupport.newFolder();
        try (DataStore store = TestSupport.newFixtureStore()) {
            final String fileName = folder.resolve("store.zarvo").toString();
            store.save(fileName);
            try (DataStore loaded = DataStore.load(fileName)) {
                assertEquals(5, loaded.getTriplesCount());
            }
            final String missing = folder.resolve("missing.zarvo").toString();
            final long[] handles = { 7, 8 };
            assertEquals("Cannot open file '" + missing + "'; error 2: No such file or directory", messageOf(() -> DataStore.nLoad(missing, handles)));
            final Path notAStore = Files.writeString(folder.resolve("hello.txt"), "x".repeat(64));
            assertEquals("The specified file does not seem to contain a data store.", messageOf(() -> DataStore.nLoad(notAStore.toString(), handles)));
            assertEquals("The handle array must have at least two elements.", messageOf(() -> DataStore.nLoad(fileName, new long[1])));
            assertArrayEquals(new long[] { 7, 8 }, handles);
            final String unwritable = folder.resolve("no/such.zarvo").toString();
            assertEquals("The file '" + unwritable + "' cannot be written because the folder '" + folder.resolve("no") + "' does not exist.", messageOf(() -> store.save(unwritable)));
            // A failed save leaves the store usable.
            assertEquals(5, store.getTriplesCount());
        }
        finally {
            TestSupport.removeFolder(folder);
        }
    }

    @Test
    void rulesAndExplicitFacts() throws JRDFStoreException {
        final String deletion = "<http://ex.org/a> <http://ex.org/parentOf> <http://ex.org/b> .";
        try (DataStore store = TestSupport.newFixtureStore()) {
            assertEquals(5, store.getTriplesCount());
            store.importText(deletion, DataStore.UpdateType.SCHEDULE_FOR_DELETION);
            store.applyRules();
            // The derived grandparent fact goes with its premise.
            assertEquals(3, store.getTriplesCount());
        }
        try (DataStore store = TestSupport.newFixtureStore()) {
            store.makeFactsExplicit();
            store.importText(deletion, DataStore.UpdateType.SCHEDULE_FOR_DELETION);
            store.applyRules();
            // The grandparent fact is explicit now and stays.
            assertEquals(4, store.getTriplesCount());
        }
        try (DataStore store = TestSupport.newFixtureStore()) {
            store.clearRulesAndMakeFactsExplicit();
            store.importText(deletion, DataStore.UpdateType.SCHEDULE_FOR_DELETION);
            store.applyRules();
            assertEquals(4, store.getTriplesCount());
        }
    }

}
