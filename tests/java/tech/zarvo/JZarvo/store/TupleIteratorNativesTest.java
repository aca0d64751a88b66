package tech.zarvo.JZarvo.store;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static tech.zarvo.JZarvo.store.TestSupport.NO_PREFIXES;
import static tech.zarvo.JZarvo.store.TestSupport.iri;
import static tech.zarvo.JZarvo.store.TestSupport.messageOf;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

import tech.zarvo.JZarvo.JRDFStoreException;

/** The natives of TupleIterator: compiling, batches of rows, failures. */
class TupleIteratorNativesTest {

    private static final int MASK = 0x8C00;
    private static final int VALUE = 0x8400;

    private DataStore m_store;
    private final ByteBuffer m_values = ByteBuffer.allocateDirect(1024).order(ByteOrder.nativeOrder());
    private final ByteBuffer m_multiplicities = ByteBuffer.allocateDirect(1024).order(ByteOrder.nativeOrder());
    private long m_valuesAddress;
    private long m_multiplicitiesAddress;

    @BeforeEach
    void createStore() throws JRDFStoreException {
        m_store = TestSupport.newFixtureStore();
        final long[] addresses = new long[2];
        TupleIterator.nInitialize(m_values, m_multiplicities, addresses);
        m_valuesAddress = addresses[0];
        m_multiplicitiesAddress = addresses[1];
    }

    @AfterEach
    void closeStore() {
        m_store.close();
    }

    private long compile(String query, int[] arity) throws JRDFStoreException {
        return TupleIterator.nCompileQuery(m_store.getPointer(), query, NO_PREFIXES, true, true, true, true, true, MASK, VALUE, arity);
    }

    @Test
    void initializeGivesTheAddressesOfDirectBuffers() throws JRDFStoreException {
        assertTrue(m_valuesAddress != 0 && m_multiplicitiesAddress != 0);
        final long[] addresses = { 7, 7 };
        TupleIterator.nInitialize(ByteBuffer.allocate(8), m_values, addresses);
        assertEquals(0, addresses[0]);
        assertEquals(m_valuesAddress, addresses[1]);
        assertEquals("The address array must have at least two elements.", messageOf(() -> TupleIterator.nInitialize(m_values, m_values, new long[1])));
        assertEquals("A buffer of the tuple iterator is null.", messageOf(() -> TupleIterator.nInitialize(null, m_values, addresses)));
    }

    @Test
    void compileFailures() {
        final int[] arity = { 9 };
        final long handle = m_store.getPointer();
        assertEquals("Mismatch in prefixes encoding.", messageOf(() -> TupleIterator.nCompileQuery(handle, null, new String[] { "ex:" }, true, true, true, true, true, MASK, VALUE, arity)));
        assertEquals("Line 1, column 1: ASK is not supported.", messageOf(() -> compile("ASK { ?x ?y ?z }", arity)));
        // Only the given prefixes are known, not the standard ones.
        assertEquals("Line 1, column 31: The prefix name in the local IRI 'rdf:type' has not been bound.", messageOf(() -> compile("SELECT ?x WHERE { ?x rdf:type ?y }", arity)));
        assertEquals("The arity array must have at least one element.", messageOf(() -> compile("SELECT ?x WHERE { ?x ?y ?z }", new int[0])));
        assertEquals("The store handle is 0.", messageOf(() -> TupleIterator.nCompileQuery(0, "SELECT ?x WHERE { ?x ?y ?z }", NO_PREFIXES, true, true, true, true, true, MASK, VALUE, arity)));
        assertEquals(9, arity[0]);
    }

    @Test
    void batches() throws JRDFStoreException {
        final int[] arity = new int[1];
        // Three subjects have a triple with a literal or an IRI object: a, b, c.
        final long three = compile("SELECT ?x WHERE { ?x ?p ?y FILTER(?p != <http://ex.org/grandparentOf>) }", arity);
        final long two = compile("SELECT ?x ?y WHERE { ?x <http://ex.org/parentOf> ?y }", arity);
        assertEquals(2, arity[0]);
        final long none = compile("SELECT ?x WHERE { ?x <http://ex.org/nothing> ?y }", arity);
        try {
            assertEquals(2, TupleIterator.nOpen(three, 2, m_valuesAddress, m_multiplicitiesAddress));
            assertEquals(1, TupleIterator.nGetNext(three, 2, m_valuesAddress, m_multiplicitiesAddress));
            // A row of two values takes 16 bytes.
            assertEquals(2, TupleIterator.nOpen(two, 2, m_valuesAddress, m_multiplicitiesAddress));
            final long a = iri(m_store, "http://ex.org/a");
            final long b = iri(m_store, "http://ex.org/b");
            final long c = iri(m_store, "http://ex.org/c");
            assertEquals(Set.of(List.of(a, b), List.of(b, c)), Set.of(List.of(m_values.getLong(0), m_values.getLong(8)), List.of(m_values.getLong(16), m_values.getLong(24))));
            assertEquals(1, m_multiplicities.getLong(0));
            assertEquals(1, m_multiplicities.getLong(8));
            assertEquals(0, TupleIterator.nGetNext(two, 0, m_valuesAddress, m_multiplicitiesAddress));
            assertEquals(0, TupleIterator.nGetNext(two, 2, m_valuesAddress, m_multiplicitiesAddress));
            m_multiplicities.putLong(0, 77);
            assertEquals(0, TupleIterator.nOpen(none, 5, m_valuesAddress, m_multiplicitiesAddress));
            assertEquals(77, m_multiplicities.getLong(0));
            assertEquals("The row limit 0 of the iterator must be at least 1.", messageOf(() -> TupleIterator.nOpen(two, 0, m_valuesAddress, m_multiplicitiesAddress)));
            assertEquals("The row limit -1 of the iterator must not be negative.", messageOf(() -> TupleIterator.nGetNext(two, -1, m_valuesAddress, m_multiplicitiesAddress)));
            assertEquals("The address of the values area is 0.", messageOf(() -> TupleIterator.nOpen(two, 1, 0, m_multiplicitiesAddress)));
            assertEquals("The address of the multiplicities area is 0.", messageOf(() -> TupleIterator.nGetNext(two, 1, m_valuesAddress, 0)));
            assertEquals("The tuple iterator handle is 0.", messageOf(() -> TupleIterator.nOpen(0, 1, m_valuesAddress, m_multiplicitiesAddress)));
        }
        finally {
            TupleIterator.nDispose(three);
            TupleIterator.nDispose(two);
            TupleIterator.nDispose(none);
            TupleIterator.nDispose(0);
        }
    }

    @Test
    void getNextWithLimitZeroLeavesTheIteratorWhereItWas() throws JRDFStoreException {
        final int[] arity = new int[1];
        final long two = compile("SELECT ?x ?y WHERE { ?x <http://ex.org/parentOf> ?y }", arity);
        try {
            assertEquals(1, TupleIterator.nOpen(two, 1, m_valuesAddress, m_multiplicitiesAddress));
            final long first = m_values.getLong(0);
            assertEquals(0, TupleIterator.nGetNext(two, 0, m_valuesAddress, m_multiplicitiesAddress));
            assertEquals(1, TupleIterator.nGetNext(two, 1, m_valuesAddress, m_multiplicitiesAddress));
            assertTrue(first != m_values.getLong(0));
            assertEquals(0, TupleIterator.nGetNext(two, 1, m_valuesAddress, m_multiplicitiesAddress));
        }
        finally {
            TupleIterator.nDispose(two);
        }
    }

    @Test
    void statusFilterAndOptions() throws JRDFStoreException {
        final int[] arity = new int[1];
        // Only explicit facts: the derived grandparent fact is left out.
        final long explicit = TupleIterator.nCompileQuery(m_store.getPointer(), "SELECT ?x WHERE { ?x ex:grandparentOf ?y }", new String[] { "ex:", "http://ex.org/" }, true, true, true, true, true, 0x8200, 0x8200, arity);
        final long holding = TupleIterator.nCompileQuery(m_store.getPointer(), "SELECT ?x WHERE { ?x ex:grandparentOf ?y }", new String[] { "ex:", "http://ex.org/" }, false, false, false, false, false, MASK, VALUE, arity);
        try {
            assertEquals(0, TupleIterator.nOpen(explicit, 4, m_valuesAddress, m_multiplicitiesAddress));
            assertEquals(1, TupleIterator.nOpen(holding, 4, m_valuesAddress, m_multiplicitiesAddress));
            assertEquals(iri(m_store, "http://ex.org/a"), m_values.getLong(0));
        }
        finally {
            TupleIterator.nDispose(explicit);
            TupleIterator.nDispose(holding);
        }
    }

    @Test
    void theJavaClassReadsAcrossBatches() throws JRDFStoreException {
        for (int rowLimit = 1; rowLimit <= 6; ++rowLimit) {
            final List<Long> subjects = new ArrayList<>();
            try (TupleIterator answers = new TupleIterator(m_store, "SELECT ?x ?p WHERE { ?x ?p ?y }", Map.of(), TupleIterator.Options.DEFAULT, rowLimit)) {
                assertEquals(2, answers.getArity());
                for (long multiplicity = answers.open(); multiplicity != 0; multiplicity = answers.getNext())
                    subjects.add(answers.getResourceID(0));
                assertEquals(0, answers.getNext());
                assertEquals(0, answers.getMultiplicity());
            }
            assertEquals(5, subjects.size(), "row limit " + rowLimit);
        }
    }

    @Test
    void everyOrderOfCallsAnswersOrThrowsAMessage() throws JRDFStoreException {
        final String notOpen = "The tuple iterator is not open: call open first.";
        final String factsChanged = "The store's facts have been changed as a whole (by applyRules, makeFactsExplicit or clearRulesAndMakeFactsExplicit) since the tuple iterator was opened: call open again.";
        // One answer a call, so that each step crosses into native code.
        try (TupleIterator answers = new TupleIterator(m_store, "SELECT ?x WHERE { ?x ?p ?o }", Map.of(), TupleIterator.Options.DEFAULT, 1)) {
            assertEquals(notOpen, messageOf(answers::getNext));
            assertEquals(notOpen, messageOf(answers::getNext));
            assertEquals(1, answers.open());
            assertEquals(1, answers.getNext());
            m_store.applyRules();
            assertEquals(factsChanged, messageOf(answers::getNext));
            assertEquals(factsChanged, messageOf(answers::getNext));
            int count = 0;
            for (long multiplicity = answers.open(); multiplicity != 0; multiplicity = answers.getNext())
                ++count;
            assertEquals(3, count);
            assertEquals(0, answers.getNext());
            m_store.initialize();
            assertEquals("The store has been initialised since the query was compiled: compile the query again.", messageOf(answers::open));
        }
        final TupleIterator orphan = m_store.compileQuery("SELECT ?x WHERE { ?x ?p ?o }", Map.of());
        m_store.close();
        assertEquals("The store of the tuple iterator has been closed.", messageOf(orphan::open));
        orphan.close();
        orphan.close();
    }

    @Test
    void theAnswersOfABatchGoWhenTheStoreIsInitialisedOrClosed() throws JRDFStoreException {
        final String initialized = "The store has been initialised since the query was compiled: compile the query again.";
        final String closed = "The store of the tuple iterator has been closed.";
        try (DataStore store = new DataStore("seq", false)) {
            store.importText("<http://e/alice> <http://e/knows> <http://e/bob> . <http://e/carol> <http://e/knows> <http://e/dave> .", DataStore.UpdateType.ADD_AT_ONCE);
            // Both answers come in the first batch.
            final TupleIterator answers = store.compileQuery("SELECT ?x ?y WHERE { ?x <http://e/knows> ?y }", Map.of());
            final TupleIterator orphan = store.compileQuery("SELECT ?x ?y WHERE { ?x <http://e/knows> ?y }", Map.of());
            assertEquals(1, answers.open());
            assertEquals(1, orphan.open());
            store.initialize();
            // The IDs of the batch would now name these resources.
            store.importText("<http://e/X1> <http://e/Y1> <http://e/Z1> . <http://e/X2> <http://e/Y2> <http://e/Z2> .", DataStore.UpdateType.ADD_AT_ONCE);
            assertEquals(0, answers.getMultiplicity());
            assertEquals(initialized, messageOf(answers::getNext));
            assertEquals(initialized, messageOf(answers::getNext));
            assertEquals(initialized, messageOf(answers::open));
            answers.close();
            final TupleIterator again = store.compileQuery("SELECT ?x ?y WHERE { ?x <http://e/Y1> ?y }", Map.of());
            assertEquals(1, again.open());
            store.close();
            assertEquals(0, again.getMultiplicity());
            assertEquals(closed, messageOf(again::getNext));
            assertEquals(closed, messageOf(orphan::getNext));
            again.close();
            orphan.close();
        }
    }

    @Test
    void anIteratorGoesOnOnTheThreadAfterTheOneThatOpenedItEnded() throws Exception {
        // A plain join opens its second step again on every advance; one
        // answer a batch, so that every getNext crosses into native code.
        final StringBuilder data = new StringBuilder();
        for (int index = 0; index < 200; ++index)
            data.append("<http://e/n").append(index).append("> <http://e/p> <http://e/n").append(index + 1).append("> .\n<http://e/n").append(index + 1).append("> <http://e/p> <http://e/n").append(index).append("> .\n");
        final ExecutorService stepper = Executors.newSingleThreadExecutor();
        try (DataStore store = new DataStore("par-complex-nn", false)) {
            store.importText(data.toString(), DataStore.UpdateType.ADD_AT_ONCE);
            // The stepping thread has its native context before the opener
            // ends, so that the opener's cannot pass for it.
            stepper.submit(() -> iri(store, "http://e/n0")).get();
            final TupleIterator.Options plain = new TupleIterator.Options(false, false, true, true, true, MASK, VALUE);
            try (TupleIterator answers = new TupleIterator(store, "SELECT ?x ?y WHERE { ?x <http://e/p> ?y . ?y <http://e/p> ?x }", Map.of(), plain, 1)) {
                final long[] first = new long[1];
                final Thread opener = new Thread(() -> {
                    try {
                        first[0] = answers.open();
                    }
                    catch (JRDFStoreException exception) {
                        first[0] = -1;
                    }
                });
                opener.start();
                opener.join();
                assertEquals(1, first[0]);
                final Future<Integer> count = stepper.submit(() -> {
                    int answersRead = 1;
                    while (answers.getNext() != 0)
                        ++answersRead;
                    return answersRead;
                });
                // The wait is bounded, so that a step that never returns
                // fails the test instead of hanging it.
                assertEquals(400, count.get(120, TimeUnit.SECONDS));
            }
        }
        finally {
            stepper.shutdown();
        }
    }

    // A query whose answers have the values of a VALUES row, each 1.
    private static String queryOfManyValues(int numberOfValues) {
        final StringBuilder query = new StringBuilder("SELECT");
        for (int index = 0; index < numberOfValues; ++index)
            query.append(" ?v").append(index);
        query.append(" WHERE { VALUES (");
        for (int index = 0; index < numberOfValues; ++index)
            query.append(" ?v").append(index);
        query.append(" ) { (");
        for (int index = 0; index < numberOfValues; ++index)
            query.append(" 1");
        return query.append(" ) } }").toString();
    }

    @Test
    void answersOfManyValuesComeInBatchesThatFitTheirBuffers() throws JRDFStoreException {
        // 1,024 rows of 524,289 values would take 4 GiB and a byte more.
        final int numberOfValues = 524289;
        final String query = queryOfManyValues(numberOfValues);
        try (TupleIterator answers = new TupleIterator(m_store, query, Map.of(), new TupleIterator.Options(false, false, false, true, false, MASK, VALUE))) {
            assertEquals(numberOfValues, answers.getArity());
            assertEquals(1, answers.open());
            final long one = answers.getResourceID(0);
            assertEquals(one, answers.getResourceID(numberOfValues - 1));
            assertEquals(0, answers.getNext());
        }
        // The native side refuses a row limit whose rows no Java buffer holds.
        final int[] arity = new int[1];
        final long handle = compile(query, arity);
        try {
            assertEquals("The row limit 1024 of the iterator asks for rows of 524289 values that take more than the 2147483647 bytes of a Java buffer.",
                messageOf(() -> TupleIterator.nOpen(handle, 1024, m_valuesAddress, m_multiplicitiesAddress)));
            assertEquals("The row limit 1024 of the iterator asks for rows of 524289 values that take more than the 2147483647 bytes of a Java buffer.",
                messageOf(() -> TupleIterator.nGetNext(handle, 1024, m_valuesAddress, m_multiplicitiesAddress)));
        }
        finally {
            TupleIterator.nDispose(handle);
        }
    }

}
