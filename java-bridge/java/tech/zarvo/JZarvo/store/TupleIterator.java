package tech.zarvo.JZarvo.store;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Map;

import tech.zarvo.JZarvo.JRDFStoreException;

/**
 * The answers of a compiled SPARQL SELECT query. {@link #open} moves to the
 * first answer and {@link #getNext} to the next one; each returns the
 * answer's multiplicity, 0 when there is no (further) answer. The values of
 * the current answer are resource IDs ({@link #getResourceID}, 0 for an
 * unbound value), which the store's {@link Dictionary} turns into text.
 *
 * <p>Answers cross from native code in batches written straight into two
 * direct buffers. An iterator is used by one thread at a time. It is open
 * from an {@link #open} that succeeds until a call of {@link #open} or
 * {@link #getNext} fails; {@link #getNext} on an iterator that is not open
 * throws, and so does a {@link #getNext} that needs a new batch after its
 * store's facts were changed as a whole ({@link DataStore#applyRules} and
 * the like) since the {@link #open}. After {@link DataStore#initialize} the
 * query must be compiled again, and after its store is closed an iterator
 * only closes.
 */
public final class TupleIterator implements AutoCloseable {

    static {
        NativeLibrary.load();
    }

    /** The compilation options; {@link #DEFAULT} are those of the shell. */
    public static final class Options {

        /** Bushy plans, distinct answers, exact multiplicities, equality expanded; the facts that hold. */
        public static final Options DEFAULT = new Options(true, true, true, true, true, 0x8C00, 0x8400);

        final boolean m_bushy;
        final boolean m_distinct;
        final boolean m_cardinality;
        final boolean m_rootHasAnswers;
        final boolean m_expandEquality;
        final int m_statusMask;
        final int m_statusValue;

        /**
         * A triple takes part in the query when its status masked with
         * statusMask equals statusValue.
         */
        public Options(boolean bushy, boolean distinct, boolean cardinality, boolean rootHasAnswers, boolean expandEquality, int statusMask, int statusValue) {
            m_bushy = bushy;
            m_distinct = distinct;
            m_cardinality = cardinality;
            m_rootHasAnswers = rootHasAnswers;
            m_expandEquality = expandEquality;
            m_statusMask = statusMask;
            m_statusValue = statusValue;
        }

    }

    /** The most answers one call into native code carries. */
    static final int DEFAULT_ROW_LIMIT = 1024;

    private long m_tupleIteratorPointer;
    private final int m_arity;
    private final int m_rowLimit;
    private final ByteBuffer m_values;
    private final ByteBuffer m_multiplicities;
    private final long m_valuesAddress;
    private final long m_multiplicitiesAddress;
    private int m_numberOfRows;     // rows in the current batch
    private int m_currentRow;       // the current answer's row in the batch
    private boolean m_exhausted;    // the last batch was the end

    /** Compiles the query over the store with the prefixes (name with its colon to IRI) and options. */
    public TupleIterator(DataStore dataStore, String queryText, Map<String, String> prefixes, Options options) throws JRDFStoreException {
        this(dataStore, queryText, prefixes, options, DEFAULT_ROW_LIMIT);
    }

    TupleIterator(DataStore dataStore, String queryText, Map<String, String> prefixes, Options options, int rowLimit) throws JRDFStoreException {
        final int[] arity = new int[1];
        m_tupleIteratorPointer = nCompileQuery(dataStore.getPointer(), queryText, DataStore.encodePrefixes(prefixes), options.m_bushy, options.m_distinct, options.m_cardinality,
            options.m_rootHasAnswers, options.m_expandEquality, options.m_statusMask, options.m_statusValue, arity);
        m_arity = arity[0];
        m_rowLimit = rowLimit;
        // Buffers are never empty, so that both have an address.
        m_values = ByteBuffer.allocateDirect(Math.max(1, rowLimit * m_arity) * Long.BYTES).order(ByteOrder.nativeOrder());
        m_multiplicities = ByteBuffer.allocateDirect(rowLimit * Long.BYTES).order(ByteOrder.nativeOrder());
        final long[] addresses = new long[2];
        boolean initialized = false;
        try {
            nInitialize(m_values, m_multiplicities, addresses);
            initialized = true;
        }
        finally {
            if (!initialized)
                close();
        }
        m_valuesAddress = addresses[0];
        m_multiplicitiesAddress = addresses[1];
    }

    /** The number of values of every answer. */
    public int getArity() {
        return m_arity;
    }

    /** Starts the answers (again) and returns the first one's multiplicity, or 0. */
    public long open() throws JRDFStoreException {
        // A failed open leaves no answers of an earlier one to step through.
        m_numberOfRows = 0;
        m_currentRow = 0;
        m_exhausted = false;
        m_numberOfRows = nOpen(getPointer(), m_rowLimit, m_valuesAddress, m_multiplicitiesAddress);
        m_currentRow = 0;
        m_exhausted = m_numberOfRows < m_rowLimit;
        return getMultiplicity();
    }

    /** Moves to the next answer and returns its multiplicity, or 0 at the end. */
    public long getNext() throws JRDFStoreException {
        if (m_currentRow < m_numberOfRows)
            ++m_currentRow;
        if (m_currentRow < m_numberOfRows)
            return getMultiplicity();
        if (m_exhausted)
            return 0;
        m_numberOfRows = 0;
        m_currentRow = 0;
        m_numberOfRows = nGetNext(getPointer(), m_rowLimit, m_valuesAddress, m_multiplicitiesAddress);
        m_currentRow = 0;
        m_exhausted = m_numberOfRows < m_rowLimit;
        return getMultiplicity();
    }

    /** The current answer's multiplicity; 0 when there is none. */
    public long getMultiplicity() {
        return m_currentRow < m_numberOfRows ? m_multiplicities.getLong(m_currentRow * Long.BYTES) : 0;
    }

    /** The resource ID at the position (0 to arity - 1) of the current answer. */
    public long getResourceID(int position) {
        if (position < 0 || position >= m_arity || m_currentRow >= m_numberOfRows)
            throw new IndexOutOfBoundsException("There is no value at position " + position + " of the current answer.");
        return m_values.getLong((m_currentRow * m_arity + position) * Long.BYTES);
    }

    /** Destroys the iterator; closing twice does nothing. */
    @Override
    public void close() {
        final long pointer = m_tupleIteratorPointer;
        m_tupleIteratorPointer = 0;
        nDispose(pointer);
    }

    private long getPointer() {
        if (m_tupleIteratorPointer == 0)
            throw new IllegalStateException("The tuple iterator has been closed.");
        return m_tupleIteratorPointer;
    }

    static native long nCompileQuery(long dataStorePointer, String queryText, String[] prefixes, boolean bushy, boolean distinct, boolean cardinality, boolean rootHasAnswers,
        boolean expandEquality, int statusMask, int statusValue, int[] arity) throws JRDFStoreException;

    static native void nInitialize(ByteBuffer firstBuffer, ByteBuffer secondBuffer, long[] addresses) throws JRDFStoreException;

    static native int nOpen(long tupleIteratorPointer, int rowLimit, long valuesAddress, long multiplicitiesAddress) throws JRDFStoreException;

    static native int nGetNext(long tupleIteratorPointer, int rowLimit, long valuesAddress, long multiplicitiesAddress) throws JRDFStoreException;

    static native void nDispose(long tupleIteratorPointer);

}
