package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static tech.zarvo.JZarvo.store.TestSupport.messageOf;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Map;

import org.junit.jupiter.api.Test;

import tech.zarvo.JZarvo.JRDFStoreException;

/**
 * Text from Java matches text read from files: characters beyond the Basic
 * Multilingual Plane and U+0000 included, in both directions.
 */
class TextTest {

    // Faces and signs beyond the BMP, and an accented letter.
    private static final String[] TEXTS = { "smile \uD83D\uDE00", "caf\u00E9", "\uD834\uDD1E clef" };

    @Test
    void javaTextMatchesFileText() throws Exception {
        final Path folder = TestSupport.newFolder();
        try (DataStore store = new DataStore("seq", false)) {
            final StringBuilder turtle = new StringBuilder();
            for (int index = 0; index < TEXTS.length; ++index)
                turtle.append("<http://ex.org/s").append(index).append("> <http://ex.org/label> \"").append(TEXTS[index]).append("\" .\n");
            final Path file = Files.writeString(folder.resolve("texts.ttl"), turtle, StandardCharsets.UTF_8);
            store.importFiles(new String[] { file.toString() }, DataStore.UpdateType.ADD_AT_ONCE);
            final long maximum = store.getDictionary().getMaxResourceID();
            final int[] strings = new int[TEXTS.length];
            java.util.Arrays.fill(strings, Dictionary.XSD_STRING);
            final long[] ids = store.getDictionary().resolveResources(TEXTS, strings);
            // Every text was already in the dictionary.
            assertEquals(maximum, store.getDictionary().getMaxResourceID());
            final Dictionary.Resource[] resources = store.getDictionary().getResources(ids);
            for (int index = 0; index < TEXTS.length; ++index)
                assertEquals(TEXTS[index], resources[index].lexicalForm);
            // A query constant from Java finds the literal from the file.
            try (TupleIterator answers = store.compileQuery("SELECT ?s WHERE { ?s ex:label \"smile \uD83D\uDE00\" }", Map.of("ex:", "http://ex.org/"))) {
                assertEquals(1, answers.open());
            }
            // A triple added from Java with the same text is the same triple.
            store.addTriples(new String[] { "http://ex.org/s1", "http://ex.org/label", TEXTS[1] }, new int[] { 1, 1, 3 }, DataStore.UpdateType.ADD_AT_ONCE);
            assertEquals(TEXTS.length, store.getTriplesCount());
        }
        finally {
            TestSupport.removeFolder(folder);
        }
    }

    @Test
    void theZeroCharacterIsOneZeroByte() throws Exception {
        // Literals may not hold U+0000: Java text with it reaches the
        // dictionary as the zero byte and is refused, as the same text from
        // a file is, instead of passing as two other bytes.
        final Path folder = TestSupport.newFolder();
        try (DataStore store = new DataStore("seq", false)) {
            final Path file = Files.writeString(folder.resolve("zero.ttl"), "<http://ex.org/s> <http://ex.org/p> \"a\\u0000b\" .\n", StandardCharsets.UTF_8);
            final String fromFile = assertThrows(JRDFStoreException.class, () -> store.importFiles(new String[] { file.toString() }, DataStore.UpdateType.ADD_AT_ONCE)).getMessage();
            final String fromJava = messageOf(() -> store.getDictionary().resolveResources(new String[] { "a\u0000b" }, new int[] { Dictionary.XSD_STRING }));
            final String refusal = "The lexical form of literal 'a\\u0000b' of type xsd:string is incorrect because it contains a NUL character.";
            assertEquals(refusal, fromJava);
            assertTrue(fromFile.contains("Invalid resource"), fromFile);
        }
        finally {
            TestSupport.removeFolder(folder);
        }
    }

    @Test
    void fileNamesBeyondTheBMP() throws Exception {
        final Path folder = TestSupport.newFolder();
        try (DataStore store = TestSupport.newFixtureStore()) {
            final String fileName = folder.resolve("store \uD83D\uDE00.zarvo").toString();
            store.save(fileName);
            assertEquals(true, Files.exists(Path.of(fileName)));
            try (DataStore loaded = DataStore.load(fileName)) {
                assertEquals(5, loaded.getTriplesCount());
            }
            assertEquals("The file name contains the character U+0000.", messageOf(() -> store.save(fileName + "\u0000.x")));
        }
        finally {
            TestSupport.removeFolder(folder);
        }
    }

    @Test
    void unpairedSurrogatesAreRefused() throws JRDFStoreException {
        try (DataStore store = new DataStore("seq", false)) {
            assertEquals("The Java string holds an unpaired surrogate at position 2.", messageOf(() -> store.addTriples(new String[] { "http://ex.org/s", "http://ex.org/p", "ab\uD800" }, new int[] { 1, 1, 3 }, DataStore.UpdateType.ADD_AT_ONCE)));
            assertEquals("The Java string holds an unpaired surrogate at position 0.", messageOf(() -> store.importText("\uDC00", DataStore.UpdateType.ADD_AT_ONCE)));
        }
    }

    @Test
    void messagesCarryTextBeyondTheBMP() {
        assertEquals("Unknown data store type with name 'seq\uD83D\uDE00'.", messageOf(() -> new DataStore("seq\uD83D\uDE00", false)));
    }

    @Test
    void aMessageQuotesTheStartOfALongText() throws Exception {
        // The message, and every copy of it on its way into Java, stays
        // small whatever the size of the literal.
        final String literal = "x".repeat(2 << 20);
        try (DataStore store = new DataStore("seq", false)) {
            final String message = messageOf(() -> store.importText("<http://e/a> <http://e/p> \"" + literal + "\"^^<http://www.w3.org/2001/XMLSchema#integer> .", DataStore.UpdateType.ADD_AT_ONCE));
            assertTrue(message.length() < 8192, "a message of " + message.length() + " characters");
            final String quoted = "x".repeat(1000) + "... (" + ((2 << 20) - 1000) + " more bytes)";
            assertTrue(message.contains(": Invalid resource " + quoted + ": RDFStoreException: Lexical form '" + quoted + "' is invalid for the xsd:integer datatype."), message.substring(0, Math.min(message.length(), 300)));
            assertEquals(0, store.getTriplesCount());
        }
    }

}
