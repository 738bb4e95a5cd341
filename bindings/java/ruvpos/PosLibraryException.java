package ruvpos;

/**
 * The library could not be loaded. The message names the file and the width this Java needs; the
 * cause is the loader's own error.
 */
public final class PosLibraryException extends Exception {
    private static final long serialVersionUID = 1L;

    public PosLibraryException(String message, Throwable cause) { super(message, cause); }
}
