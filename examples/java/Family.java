import java.util.Map;

import tech.zarvo.JZarvo.JRDFStoreException;
import tech.zarvo.JZarvo.store.DataStore;
import tech.zarvo.JZarvo.store.Dictionary;
import tech.zarvo.JZarvo.store.TupleIterator;

/**
 * The family example through the Java bridge: loads the data and the rule
 * of examples/family, materialises, and prints who is whose grandparent.
 *
 *     java -cp JZarvo.jar:. -Djava.library.path=<folder of libJZarvo.so> Family <folder of the family example>
 */
public final class Family {

    public static void main(String[] arguments) throws JRDFStoreException {
        if (arguments.length != 1) {
            System.err.println("Usage: Family <folder of the family example>");
            System.exit(2);
        }
        final String folder = arguments[0];
        try (DataStore store = new DataStore("seq", false)) {
            store.importFiles(new String[] { folder + "/facts/family.ttl", folder + "/dlog/family.dlog" }, DataStore.UpdateType.SCHEDULE_FOR_ADDITION);
            store.applyRules();
            System.out.println(store.getTriplesCount() + " triples hold.");
            final Dictionary dictionary = store.getDictionary();
            final String query = "SELECT ?grandparent ?grandchild WHERE { ?grandparent fam:grandparentOf ?grandchild }";
            try (TupleIterator answers = store.compileQuery(query, Map.of("fam:", "http://example.org/family#"))) {
                for (long multiplicity = answers.open(); multiplicity != 0; multiplicity = answers.getNext()) {
                    final Dictionary.Resource[] resources = dictionary.getResources(new long[] { answers.getResourceID(0), answers.getResourceID(1) });
                    System.out.println(resources[0].lexicalForm + " is a grandparent of " + resources[1].lexicalForm);
                }
            }
        }
    }

}
