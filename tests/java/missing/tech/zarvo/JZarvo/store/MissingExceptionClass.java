package tech.zarvo.JZarvo.store;

/**
 * Runs with a class path that lacks tech.zarvo.JZarvo.JRDFStoreException:
 * a failing native must leave the class-not-found error for the caller and
 * write its message to the error stream. Prints what the caller saw.
 */
public final class MissingExceptionClass {

    public static void main(String[] arguments) {
        try {
            DataStore.nCreate("no-such-type", false, new long[2]);
            System.out.println("no exception");
        }
        catch (Throwable throwable) {
            System.out.println("caught " + throwable.getClass().getName());
        }
    }

}
