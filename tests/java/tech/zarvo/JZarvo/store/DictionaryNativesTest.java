package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static tech.zarvo.JZarvo.store.TestSupport.iri;
import static tech.zarvo.JZarvo.store.TestSupport.messageOf;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

import tech.zarvo.JZarvo.JRDFStoreException;

/** The natives of Dictionary. */
class DictionaryNativesTest {

    private static final int ENTRIES = 4;

    private DataStore m_store;
    private long m_dictionary;
    private final ByteBuffer m_ids = ByteBuffer.allocateDirect(ENTRIES * 8).order(ByteOrder.nativeOrder());
    private final ByteBuffer m_flags = ByteBuffer.allocateDirect(ENTRIES);
    private final ByteBuffer m_text = ByteBuffer.allocateDirect(256);
    private final ByteBuffer m_lengths = ByteBuffer.allocateDirect(ENTRIES * 4).order(ByteOrder.nativeOrder());
    private final ByteBuffer m_datatypeIDs = ByteBuffer.allocateDirect(ENTRIES * 2).order(ByteOrder.nativeOrder());

    @BeforeEach
    void createStore() throws JRDFStoreException {
        m_store = new DataStore("seq", false);
        m_dictionary = m_store.getDictionary().getPointer();
        for (int entry = 0; entry < ENTRIES; ++entry) {
            m_lengths.putInt(entry * 4, -7);
            m_datatypeIDs.putShort(entry * 2, (short)-7);
        }
    }

    @AfterEach
    void closeStore() {
        m_store.close();
    }

    private int getResources(int first, int end, int capacity) throws JRDFStoreException {
        return Dictionary.nGetResources(m_dictionary, Dictionary.nGetBufferPtr(m_ids), first, end, Dictionary.nGetBufferPtr(m_flags), Dictionary.nGetBufferPtr(m_text), capacity,
            Dictionary.nGetBufferPtr(m_lengths), Dictionary.nGetBufferPtr(m_datatypeIDs));
    }

    private void select(long... resourceIDs) {
        for (int entry = 0; entry < ENTRIES; ++entry) {
            m_ids.putLong(entry * 8, entry < resourceIDs.length ? resourceIDs[entry] : 0);
            m_flags.put(entry, (byte)(entry < resourceIDs.length ? 1 : 0));
        }
    }

    private String text(int length) {
        final byte[] bytes = new byte[length];
        m_text.get(0, bytes);
        return new String(bytes, StandardCharsets.UTF_8);
    }

    @Test
    void maxResourceID() throws JRDFStoreException {
        assertEquals(4, Dictionary.nGetMaxResourceID(m_dictionary));
        final long id = iri(m_store, "http://ex.org/new");
        assertTrue(Dictionary.nGetMaxResourceID(m_dictionary) >= id);
        assertEquals("The dictionary handle is 0.", messageOf(() -> Dictionary.nGetMaxResourceID(0)));
    }

    @Test
    void getResources() throws JRDFStoreException {
        select(4, 1);
        // An empty range, and a range with nothing selected, write nothing.
        assertEquals(2, getResources(2, 2, 256));
        assertEquals(1, getResources(2, 1, 256));
        m_flags.put(0, (byte)0);
        m_flags.put(1, (byte)2);
        assertEquals(2, getResources(0, 2, 256));
        assertEquals(-7, m_lengths.getInt(0));
        // true (ID 4) is an xsd:boolean.
        select(4, 1);
        assertEquals(2, getResources(0, 2, 256));
        assertEquals(4, m_lengths.getInt(0));
        assertEquals(8, m_datatypeIDs.getShort(0));
        assertEquals(36, m_lengths.getInt(4));
        assertEquals(1, m_datatypeIDs.getShort(2));
        assertEquals("true" + "http://www.w3.org/2002/07/owl#sameAs", text(40));
        // A capacity of the first length copies no text and stops there.
        select(3, 4);
        m_lengths.putInt(4, -7);
        m_text.put(0, (byte)'#');
        assertEquals(2, getResources(0, 2, 5));
        assertEquals(5, m_lengths.getInt(0));
        assertEquals(8, m_datatypeIDs.getShort(0));
        assertEquals('#', m_text.get(0));
        assertEquals(-7, m_lengths.getInt(4));
    }

    @Test
    void getResourcesFailures() throws JRDFStoreException {
        select(5);
        assertEquals("Invalid resource id.", messageOf(() -> getResources(0, 1, 256)));
        select(4);
        assertEquals("The entries from -1 to 1 are not a valid range.", messageOf(() -> getResources(-1, 1, 256)));
        assertEquals("The text capacity -1 must not be negative.", messageOf(() -> getResources(0, 1, -1)));
        assertEquals("The address of the text area is 0.", messageOf(() -> Dictionary.nGetResources(m_dictionary, Dictionary.nGetBufferPtr(m_ids), 0, 1, Dictionary.nGetBufferPtr(m_flags), 0, 10,
            Dictionary.nGetBufferPtr(m_lengths), Dictionary.nGetBufferPtr(m_datatypeIDs))));
        assertEquals("The dictionary handle is 0.", messageOf(() -> Dictionary.nGetResources(0, 0, 0, 1, 0, 0, 0, 0, 0)));
        assertEquals(0, Dictionary.nGetBufferPtr(ByteBuffer.allocate(8)));
    }

    @Test
    void resolveResources() throws JRDFStoreException {
        final long[] ids = new long[3];
        Dictionary.nResolveResources(m_dictionary, ids, new String[] { "http://ex.org/x", "http://ex.org/x", "ignored" }, new int[] { 1, 1, 0 });
        assertEquals(ids[0], ids[1]);
        assertEquals(0, ids[2]);
        assertTrue(Dictionary.nGetMaxResourceID(m_dictionary) >= ids[0]);
        assertEquals("The arrays of resource IDs, lexical forms and datatype IDs must have the same length.", messageOf(() -> Dictionary.nResolveResources(m_dictionary, new long[2], new String[] { "a" }, new int[] { 1, 1 })));
        assertEquals("The arrays of resource IDs, lexical forms and datatype IDs must have the same length.", messageOf(() -> Dictionary.nResolveResources(m_dictionary, new long[2], new String[] { "a", "b" }, new int[] { 1 })));
        // The IDs resolved before a failure reach the array.
        final long[] partial = new long[2];
        assertEquals("Datatype ID '99' is unknown.", messageOf(() -> Dictionary.nResolveResources(m_dictionary, partial, new String[] { "http://ex.org/x", "y" }, new int[] { 1, 99 })));
        assertArrayEquals(new long[] { ids[0], 0 }, partial);
    }

    @Test
    void theJavaClassGrowsItsTextArea() throws JRDFStoreException {
        final StringBuilder longText = new StringBuilder();
        for (int index = 0; index < 1000; ++index)
            longText.append("0123456789");
        final long[] ids = m_store.getDictionary().resolveResources(new String[] { "short", longText.toString(), "http://ex.org/i" }, new int[] { 3, 3, 1 });
        final Dictionary.Resource[] resources = m_store.getDictionary().getResources(new long[] { ids[0], ids[1], 0, ids[2], 4 });
        assertEquals("short", resources[0].lexicalForm);
        assertEquals(longText.toString(), resources[1].lexicalForm);
        assertEquals(3, resources[1].datatypeID);
        assertEquals("", resources[2].lexicalForm);
        assertEquals(0, resources[2].datatypeID);
        assertEquals("http://ex.org/i", resources[3].lexicalForm);
        assertEquals("true", resources[4].lexicalForm);
    }

}
