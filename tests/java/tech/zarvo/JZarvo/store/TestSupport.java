package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.stream.Stream;

import org.junit.jupiter.api.function.Executable;

import tech.zarvo.JZarvo.JRDFStoreException;

/** What the tests of the natives share. */
final class TestSupport {

    /** Four explicit triples; with the rule one more holds. */
    static final String FIXTURE_DATA = "<http://ex.org/a> <http://ex.org/parentOf> <http://ex.org/b> .\n"
        + "<http://ex.org/b> <http://ex.org/parentOf> <http://ex.org/c> .\n"
        + "<http://ex.org/a> <http://ex.org/name> \"Anna\" .\n"
        + "<http://ex.org/c> <http://ex.org/age> 7 .\n";

    static final String FIXTURE_RULE = "<http://ex.org/grandparentOf>(?x, ?z) :- <http://ex.org/parentOf>(?x, ?y), <http://ex.org/parentOf>(?y, ?z) .\n";

    static final String[] NO_PREFIXES = new String[0];

    private TestSupport() {
    }

    /** A "seq" store with the fixture imported and materialised: five triples hold. */
    static DataStore newFixtureStore() throws JRDFStoreException {
        final DataStore store = new DataStore("seq", false);
        store.importText(FIXTURE_DATA, DataStore.UpdateType.SCHEDULE_FOR_ADDITION);
        store.importText(FIXTURE_RULE, DataStore.UpdateType.SCHEDULE_FOR_ADDITION);
        store.applyRules();
        return store;
    }

    /**
     * The message of the store error that the call throws: of the printed
     * form "RDFStoreException: message (file: ...; line: ...)" and its
     * causes the message (which may span lines), else the first line (a
     * fixed text).
     */
    static String messageOf(Executable call) {
        final JRDFStoreException exception = assertThrows(JRDFStoreException.class, call);
        final String text = exception.getMessage();
        final String prefix = "RDFStoreException: ";
        final int fileStart = text.indexOf(" (file: ");
        if (text.startsWith(prefix) && fileStart >= 0)
            return text.substring(prefix.length(), fileStart);
        final int lineEnd = text.indexOf('\n');
        return lineEnd >= 0 ? text.substring(0, lineEnd) : text;
    }

    /** The ID of an IRI, interned if new. */
    static long iri(DataStore store, String iri) throws JRDFStoreException {
        return store.getDictionary().resolveResources(new String[] { iri }, new int[] { Dictionary.IRI_REFERENCE })[0];
    }

    static Path newFolder() throws IOException {
        return Files.createTempDirectory("zarvo-java-test");
    }

    static void removeFolder(Path folder) throws IOException {
        try (Stream<Path> paths = Files.walk(folder)) {
            paths.sorted(Comparator.reverseOrder()).forEach(path -> path.toFile().delete());
        }
    }

}
