package tech.zarvo.JZarvo;

/**
 * The exception of every failure inside the store: its message is the
 * printed form of the store's error (message, source file and line, and
 * nested causes, one per line) or a fixed text of the failing call.
 */
public class JRDFStoreException extends Exception {

    private static final long serialVersionUID = 1L;

    public JRDFStoreException(String message) {
        super(message);
    }

}
