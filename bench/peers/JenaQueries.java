// Times SPARQL queries on Apache Jena ARQ over an in-memory model, for
// bench/run. Usage:
//     java -cp CLASSPATH JenaQueries DATA.nt ROUNDS QUERY.sparql...
// Loads the N-Triples file into a default in-memory model, runs every query
// once as a warm-up, then ROUNDS times in turns, and prints
//     load SECONDS TRIPLES
//     query NAME ROWS MEDIAN_SECONDS
// where ROWS counts every solution (duplicates included, as SELECT without
// DISTINCT gives them). Failures go to standard error with exit status 1.

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

import org.apache.jena.query.Query;
import org.apache.jena.query.QueryExecution;
import org.apache.jena.query.QueryExecutionFactory;
import org.apache.jena.query.QueryFactory;
import org.apache.jena.query.ResultSet;
import org.apache.jena.rdf.model.Model;
import org.apache.jena.rdf.model.ModelFactory;
import org.apache.jena.riot.Lang;
import org.apache.jena.riot.RDFDataMgr;

public final class JenaQueries {

    // The text is parsed on every run, as the shell parses it on every run.
    private static long countRows(String text, Model model) {
        final Query query = QueryFactory.create(text);
        try (QueryExecution execution = QueryExecutionFactory.create(query, model)) {
            ResultSet results = execution.execSelect();
            long rows = 0;
            while (results.hasNext()) {
                results.next();
                ++rows;
            }
            return rows;
        }
    }

    public static void main(String[] arguments) throws Exception {
        if (arguments.length < 3) {
            System.err.println("usage: JenaQueries DATA.nt ROUNDS QUERY.sparql...");
            System.exit(2);
        }
        final int rounds = Integer.parseInt(arguments[1]);
        final long loadStart = System.nanoTime();
        final Model model = ModelFactory.createDefaultModel();
        RDFDataMgr.read(model, arguments[0], Lang.NTRIPLES);
        System.out.printf("load %.6f %d%n", (System.nanoTime() - loadStart) / 1e9, model.size());
        System.out.flush();
        final List<String> names = new ArrayList<>();
        final List<String> queries = new ArrayList<>();
        for (int index = 2; index < arguments.length; ++index) {
            final Path path = Path.of(arguments[index]);
            names.add(path.getFileName().toString().replaceFirst("\\.sparql$", ""));
            queries.add(Files.readString(path));
        }
        final long[] rows = new long[queries.size()];
        for (int index = 0; index < queries.size(); ++index)
            rows[index] = countRows(queries.get(index), model);
        final double[][] seconds = new double[queries.size()][rounds];
        for (int round = 0; round < rounds; ++round)
            for (int index = 0; index < queries.size(); ++index) {
                final long start = System.nanoTime();
                final long count = countRows(queries.get(index), model);
                seconds[index][round] = (System.nanoTime() - start) / 1e9;
                if (count != rows[index])
                    throw new IllegalStateException(names.get(index) + " gave " + count + " rows, then " + rows[index]);
            }
        for (int index = 0; index < queries.size(); ++index) {
            Arrays.sort(seconds[index]);
            System.out.printf("query %s %d %.6f%n", names.get(index), rows[index], seconds[index][rounds / 2]);
        }
    }

}
