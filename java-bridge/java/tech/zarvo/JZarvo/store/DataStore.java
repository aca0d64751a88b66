package tech.zarvo.JZarvo.store;

import java.util.Map;

import tech.zarvo.JZarvo.JRDFStoreException;

/**
 * An in-memory RDF store with a Datalog reasoner: import data and rules,
 * apply the rules, answer SPARQL SELECT queries, save and load.
 *
 * <p>A store owns native memory: close it (it is {@link AutoCloseable}) when
 * it is no longer needed; its tuple iterators that are still open then lose
 * their answers, and only close. Each call holds the store for its own
 * length, so calls from several threads are safe: a store of a sequential
 * type ("seq") serves one call at a time, the parallel types serve
 * additions and queries at once. A store must not be closed while another
 * thread is inside a call on it, its dictionary or its tuple iterators.
 * Texts that a call reads count against the store's memory budget while it
 * reads them: one that does not fit throws "Memory exhausted." with what
 * ran out. Every failure inside the store is a {@link JRDFStoreException}.
 */
public final class DataStore implements AutoCloseable {

    static {
        NativeLibrary.load();
    }

    /** What an import or an added triple does. */
    public enum UpdateType {
        /** Facts hold at once as explicit facts; rules are added. */
        ADD_AT_ONCE(0),
        /** Facts are scheduled for addition at the next {@link #applyRules}; rules are added. */
        SCHEDULE_FOR_ADDITION(1),
        /** Facts are scheduled for deletion at the next {@link #applyRules}; rules are removed. */
        SCHEDULE_FOR_DELETION(2);

        final int m_code;

        UpdateType(int code) {
            m_code = code;
        }
    }

    private long m_dataStorePointer;
    private final Dictionary m_dictionary;
    // Initialisations and the close, after which the resource IDs of the
    // answers that iterators hold name other resources or none: counted
    // once each has happened, so that an iterator that sees the count
    // change asks the native side, which refuses from then on. Two resets
    // on two threads at once may count as one, which is still a change.
    private volatile long m_numberOfResets;

    /** A new, empty store of the named type, keeping owl:sameAs classes when usesEquality is true. */
    public DataStore(String dataStoreTypeName, boolean usesEquality) throws JRDFStoreException {
        final long[] handles = new long[2];
        nCreate(dataStoreTypeName, usesEquality, handles);
        m_dataStorePointer = handles[0];
        m_dictionary = new Dictionary(handles[1]);
        boolean initialized = false;
        try {
            nInitialize(m_dataStorePointer);
            initialized = true;
        }
        finally {
            if (!initialized)
                close();
        }
    }

    private DataStore(long[] handles) {
        m_dataStorePointer = handles[0];
        m_dictionary = new Dictionary(handles[1]);
    }

    /** A store read from a formatted store file. */
    public static DataStore load(String fileName) throws JRDFStoreException {
        final long[] handles = new long[2];
        nLoad(fileName, handles);
        return new DataStore(handles);
    }

    /** Empties the store: no triples, no rules. */
    public void initialize() throws JRDFStoreException {
        try {
            nInitialize(getPointer());
        }
        finally {
            // Also when it failed halfway, as the native side counts it.
            ++m_numberOfResets;
        }
    }

    /** The number of threads that imports of several files use. */
    public void setNumberOfThreads(int numberOfThreads) throws JRDFStoreException {
        nSetNumberOfThreads(getPointer(), numberOfThreads);
    }

    /** The number of triples that hold in the current materialisation. */
    public long getTriplesCount() throws JRDFStoreException {
        return nGetTriplesCount(getPointer());
    }

    /** Applies the scheduled changes and materialises the rules. */
    public void applyRules() throws JRDFStoreException {
        nApplyRules(getPointer());
    }

    /** Every fact that holds becomes explicit. */
    public void makeFactsExplicit() throws JRDFStoreException {
        nMakeFactsExplicit(getPointer());
    }

    /** As {@link #makeFactsExplicit}, and the rules are removed. */
    public void clearRulesAndMakeFactsExplicit() throws JRDFStoreException {
        nClearRulesAndMakeFactsExplicit(getPointer());
    }

    /** Writes the store to the file in the formatted form. */
    public void save(String fileName) throws JRDFStoreException {
        nSave(getPointer(), fileName);
    }

    /** Imports data and rule files (Turtle, N-Triples, TriG, N-Quads, Datalog). */
    public void importFiles(String[] fileNames, UpdateType updateType) throws JRDFStoreException {
        nImportFiles(getPointer(), fileNames, updateType.m_code);
    }

    /**
     * Imports a text in any of the file formats, with the given prefixes
     * (name with its colon to IRI) declared; with decomposeRules, rules are
     * first split into rules over auxiliary predicates.
     */
    public void importText(String text, UpdateType updateType, boolean decomposeRules, Map<String, String> prefixes) throws JRDFStoreException {
        nImportText(getPointer(), text, updateType.m_code, decomposeRules, encodePrefixes(prefixes));
    }

    public void importText(String text, UpdateType updateType) throws JRDFStoreException {
        importText(text, updateType, false, Map.of());
    }

    /**
     * Adds or schedules triples given as lexical forms (an IRI without angle
     * brackets) and datatype IDs ({@link Dictionary#IRI_REFERENCE}, ...),
     * three entries per triple: subject, predicate, object.
     */
    public void addTriples(String[] lexicalForms, int[] datatypeIDs, UpdateType updateType) throws JRDFStoreException {
        nAddTriples(getPointer(), lexicalForms, datatypeIDs, updateType.m_code);
    }

    /** The same with resource IDs of this store's dictionary. */
    public void addTriplesByResourceIDs(int[] resourceIDs, UpdateType updateType) throws JRDFStoreException {
        nAddTriplesByResourceIDs(getPointer(), resourceIDs, updateType.m_code);
    }

    public Dictionary getDictionary() {
        return m_dictionary;
    }

    /** Compiles a SPARQL SELECT query with the shell's default options. */
    public TupleIterator compileQuery(String queryText, Map<String, String> prefixes) throws JRDFStoreException {
        return new TupleIterator(this, queryText, prefixes, TupleIterator.Options.DEFAULT);
    }

    /** Destroys the store and its dictionary; closing twice does nothing. */
    @Override
    public void close() {
        final long pointer = m_dataStorePointer;
        m_dataStorePointer = 0;
        m_dictionary.invalidate();
        nDispose(pointer);
        if (pointer != 0)
            ++m_numberOfResets;
    }

    long getNumberOfResets() {
        return m_numberOfResets;
    }

    long getPointer() {
        if (m_dataStorePointer == 0)
            throw new IllegalStateException("The store has been closed.");
        return m_dataStorePointer;
    }

    static String[] encodePrefixes(Map<String, String> prefixes) {
        final String[] encoded = new String[2 * prefixes.size()];
        int index = 0;
        for (Map.Entry<String, String> entry : prefixes.entrySet()) {
            encoded[index++] = entry.getKey();
            encoded[index++] = entry.getValue();
        }
        return encoded;
    }

    static native void nCreate(String dataStoreTypeName, boolean usesEquality, long[] handles) throws JRDFStoreException;

    static native void nLoad(String fileName, long[] handles) throws JRDFStoreException;

    static native void nDispose(long dataStorePointer);

    static native void nInitialize(long dataStorePointer) throws JRDFStoreException;

    static native long nGetTriplesCount(long dataStorePointer) throws JRDFStoreException;

    static native void nSetNumberOfThreads(long dataStorePointer, int numberOfThreads) throws JRDFStoreException;

    static native void nApplyRules(long dataStorePointer) throws JRDFStoreException;

    static native void nMakeFactsExplicit(long dataStorePointer) throws JRDFStoreException;

    static native void nClearRulesAndMakeFactsExplicit(long dataStorePointer) throws JRDFStoreException;

    static native void nSave(long dataStorePointer, String fileName) throws JRDFStoreException;

    static native void nImportFiles(long dataStorePointer, String[] fileNames, int updateType) throws JRDFStoreException;

    static native void nImportText(long dataStorePointer, String text, int updateType, boolean decomposeRules, String[] prefixes) throws JRDFStoreException;

    static native void nAddTriples(long dataStorePointer, String[] lexicalForms, int[] datatypeIDs, int updateType) throws JRDFStoreException;

    static native void nAddTriplesByResourceIDs(long dataStorePointer, int[] resourceIDs, int updateType) throws JRDFStoreException;

}
