package tech.zarvo.JZarvo.store;

/** Loads the native bridge, libJZarvo.so from java.library.path, once. */
final class NativeLibrary {

    static {
        System.loadLibrary("JZarvo");
    }

    private NativeLibrary() {
    }

    /** Loads the library, if this is the first call. */
    static void load() {
    }

}
