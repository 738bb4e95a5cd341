package ruvpos;

/**
 * The library could not be loaded: the file is missing, of the other width, no library at all, or
 * lacks one of the fifteen exports. The message names the file, the loader's reason ("No such file
 * or directory", "wrong ELF class: ELFCLASS32", "invalid ELF header", "it has no export
 * functionC") and the width this Java needs; the cause is JNA's UnsatisfiedLinkError. Nothing was
 * sent to the terminal.
 */
public final class PosLibraryException extends Exception {
    private static final long serialVersionUID = 1L;

    public PosLibraryException(String message, Throwable cause) { super(message, cause); }
}
