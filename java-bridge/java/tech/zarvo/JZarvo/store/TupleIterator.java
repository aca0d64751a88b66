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
 * direct buffers: up to 1,024 answers, and fewer when the answers have so
 * many values that a batch would take more than a mebibyte. An iterator is
 * used by one thread at a time, which need not be the thread that used it
 * before. It is open from an {@link #open} that succeeds until a call of
 * {@link #open} or {@link #getNext} fails; {@link #getNext} on an iterator that is not open
 * throws, and so does a {@link #getNext} that needs a new batch after its
 * store's facts were changed as a whole ({@link DataStore#applyRules} and
 * the like) since the {@link #open}. After {@link DataStore#initialize} the
 * query must be compiled again, and after its store is closed an iterator
 * only closes: in both cases it drops the answers of its batch, and
 * {@link #getNext} throws.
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

    /** The most bytes that the values of one batch take, unless one answer takes more. */
    static final long MAXIMUM_BATCH_BYTES = 1 << 20;

    private long m_tupleIteratorPointer;
    private final DataStore m_dataStore;
    private long m_numberOfStoreResets;         // the store's when the batch was last judged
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
        m_dataStore = dataStore;
        m_tupleIteratorPointer = nCompileQuery(dataStore.getPointer(), queryText, DataStore.encodePrefixes(prefixes), options.m_bushy, options.m_distinct, options.m_cardinality,
            options.m_rootHasAnswers, options.m_expandEquality, options.m_statusMask, options.m_statusValue, arity);
        // Counted after the compilation: a reset counted later came after
        // it, and the native side refuses its iterator from then on.
        m_numberOfStoreResets = dataStore.getNumberOfResets();
        m_arity = arity[0];
        // From here on nothing may throw before the native iterator is
        // closed again.
        boolean initialized = false;
        try {
            final long rowBytes = (long) m_arity * Long.BYTES;
            if (rowBytes > Integer.MAX_VALUE)
                throw new JRDFStoreException("The answers of the query have " + m_arity + " values each, more than a buffer of the Java bridge holds.");
            m_rowLimit = (int) Math.min(rowLimit, Math.max(1, MAXIMUM_BATCH_BYTES / Math.max(1, rowBytes)));
            // Buffers are never empty, so that both have an address.
            m_values = ByteBuffer.allocateDirect((int) Math.max(1, m_rowLimit * rowBytes)).order(ByteOrder.nativeOrder());
            m_multiplicities = ByteBuffer.allocateDirect(m_rowLimit * Long.BYTES).order(ByteOrder.nativeOrder());
            final long[] addresses = new long[2];
            nInitialize(m_values, m_multiplicities, addresses);
            m_valuesAddress = addresses[0];
            m_multiplicitiesAddress = addresses[1];
            initialized = true;
        }
        finally {
            if (!initialized)
                close();
        }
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
        dropAnswersOfAResetStore();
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
        dropAnswersOfAResetStore();
        return m_currentRow < m_numberOfRows ? m_multiplicities.getLong(m_currentRow * Long.BYTES) : 0;
    }

    /** The resource ID at the position (0 to arity - 1) of the current answer. */
    public long getResourceID(int position) {
        dropAnswersOfAResetStore();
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

    // After the store was initialised or closed, the IDs of the batch name
    // other resources or none: the batch goes, and the next getNext asks
    // the native side, which refuses.
    private void dropAnswersOfAResetStore() {
        final long numberOfStoreResets = m_dataStore.getNumberOfResets();
        if (numberOfStoreResets != m_numberOfStoreResets) {
            m_numberOfStoreResets = numberOfStoreResets;
            m_numberOfRows = 0;
            m_currentRow = 0;
            m_exhausted = false;
        }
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
