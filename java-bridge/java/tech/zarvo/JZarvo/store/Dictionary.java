package tech.zarvo.JZarvo.store;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

import tech.zarvo.JZarvo.JRDFStoreException;

/**
 * The dictionary of a store: it maps every resource (IRI, blank node,
 * literal) to a resource ID and back. It belongs to its store and is valid
 * as long as the store is open. Resource ID 0 names no resource.
 */
public final class Dictionary {

    static {
        NativeLibrary.load();
    }

    /** Datatype IDs. */
    public static final int INVALID_DATATYPE_ID = 0;
    public static final int IRI_REFERENCE = 1;
    public static final int BLANK_NODE = 2;
    public static final int XSD_STRING = 3;
    public static final int RDF_PLAIN_LITERAL = 4;
    public static final int XSD_INTEGER = 5;
    public static final int XSD_FLOAT = 6;
    public static final int XSD_DOUBLE = 7;
    public static final int XSD_BOOLEAN = 8;

    /** A resource as its lexical form (an IRI without angle brackets) and datatype ID. */
    public static final class Resource {

        public final String lexicalForm;
        public final int datatypeID;

        public Resource(String lexicalForm, int datatypeID) {
            this.lexicalForm = lexicalForm;
            this.datatypeID = datatypeID;
        }

        @Override
        public String toString() {
            return datatypeID == IRI_REFERENCE ? "<" + lexicalForm + ">" : datatypeID == BLANK_NODE ? "_:" + lexicalForm : "\"" + lexicalForm + "\"(" + datatypeID + ")";
        }

    }

    private long m_dictionaryPointer;

    Dictionary(long dictionaryPointer) {
        m_dictionaryPointer = dictionaryPointer;
    }

    /** The largest resource ID issued so far. */
    public long getMaxResourceID() {
        return nGetMaxResourceID(getPointer());
    }

    /** The resources of the IDs, in order. */
    public Resource[] getResources(long[] resourceIDs) throws JRDFStoreException {
        final int count = resourceIDs.length;
        final Resource[] resources = new Resource[count];
        if (count == 0)
            return resources;
        final ByteBuffer ids = ByteBuffer.allocateDirect(count * Long.BYTES).order(ByteOrder.nativeOrder());
        for (int index = 0; index < count; ++index)
            ids.putLong(index * Long.BYTES, resourceIDs[index]);
        final ByteBuffer flags = ByteBuffer.allocateDirect(count);
        final ByteBuffer lengths = ByteBuffer.allocateDirect(count * Integer.BYTES).order(ByteOrder.nativeOrder());
        final ByteBuffer datatypeIDs = ByteBuffer.allocateDirect(count * Short.BYTES).order(ByteOrder.nativeOrder());
        ByteBuffer text = ByteBuffer.allocateDirect(4096);
        for (int index = 0; index < count; ++index)
            flags.put(index, (byte)1);
        final long idsAddress = nGetBufferPtr(ids);
        final long flagsAddress = nGetBufferPtr(flags);
        final long lengthsAddress = nGetBufferPtr(lengths);
        final long datatypeIDsAddress = nGetBufferPtr(datatypeIDs);
        int first = 0;
        while (first < count) {
            nGetResources(getPointer(), idsAddress, first, count, flagsAddress, nGetBufferPtr(text), text.capacity(), lengthsAddress, datatypeIDsAddress);
            // The entries whose texts fitted, in order; the first that did
            // not fit comes again with a larger text area.
            int offset = 0;
            int entry = first;
            for (; entry < count; ++entry) {
                final int length = lengths.getInt(entry * Integer.BYTES);
                if (offset + length >= text.capacity())
                    break;
                final byte[] bytes = new byte[length];
                text.get(offset, bytes);
                resources[entry] = new Resource(new String(bytes, StandardCharsets.UTF_8), datatypeIDs.getShort(entry * Short.BYTES) & 0xFFFF);
                offset += length;
            }
            if (entry < count) {
                final int length = lengths.getInt(entry * Integer.BYTES);
                if (offset == 0)
                    text = ByteBuffer.allocateDirect(Math.max(2 * text.capacity(), length + 1));
            }
            first = entry;
        }
        return resources;
    }

    /** Interns the resources (a new one gets a new ID) and returns their IDs; datatype ID 0 gives 0. */
    public long[] resolveResources(String[] lexicalForms, int[] datatypeIDs) throws JRDFStoreException {
        final long[] resourceIDs = new long[lexicalForms.length];
        nResolveResources(getPointer(), resourceIDs, lexicalForms, datatypeIDs);
        return resourceIDs;
    }

    void invalidate() {
        m_dictionaryPointer = 0;
    }

    long getPointer() {
        if (m_dictionaryPointer == 0)
            throw new IllegalStateException("The store of the dictionary has been closed.");
        return m_dictionaryPointer;
    }

    static native long nGetBufferPtr(ByteBuffer buffer) throws JRDFStoreException;

    static native long nGetMaxResourceID(long dictionaryPointer);

    static native int nGetResources(long dictionaryPointer, long resourceIDsAddress, int firstEntry, int endEntry, long selectionFlagsAddress, long textAddress, int textCapacity,
        long lengthsAddress, long datatypeIDsAddress) throws JRDFStoreException;

    static native void nResolveResources(long dictionaryPointer, long[] resourceIDs, String[] lexicalForms, int[] datatypeIDs) throws JRDFStoreException;

}
