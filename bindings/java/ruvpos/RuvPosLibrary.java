package ruvpos;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.NativeLibrary;
import com.sun.jna.Platform;
import java.lang.reflect.Method;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Collections;
import java.util.Comparator;
import java.util.Map;

/**
 * Finds and loads the library. It must be of the width of this Java: the 32-bit
 * RuvPosInterface.dll for a 32-bit Java, the 64-bit one for a 64-bit Java.
 */
public final class RuvPosLibrary {
    private RuvPosLibrary() {}

    /**
     * The library found by name: in the directories of the system property jna.library.path, then
     * where the system's loader looks (the current directory and PATH on Windows, LD_LIBRARY_PATH
     * and the linker's cache elsewhere).
     */
    public static RuvPosNative load() throws PosLibraryException {
        return load(RuvPosNative.NAME, System.mapLibraryName(RuvPosNative.NAME));
    }

    /**
     * The library from this file. Give it the register's own install path, never a path from
     * outside input; on Windows a full path also keeps a DLL of the same name in the current
     * directory from being loaded in its place.
     */
    public static RuvPosNative load(Path file) throws PosLibraryException {
        String path = file.toAbsolutePath().toString();
        return load(path, path);
    }

    // Every export is looked up here, so that a file that is missing, of the
    // other width, no library at all or not this library (an old copy without
    // an export) is refused before anything is sent, and no later call can
    // throw UnsatisfiedLinkError, an Error that a register's catch misses.
    // NativeLibrary.dispose is the unload of every JNA 5; close() replaces it
    // only from 5.12 on.
    @SuppressWarnings("deprecation")
    private static RuvPosNative load(String nameOrPath, String file) throws PosLibraryException {
        Map<String, Object> options = Collections.<String, Object>singletonMap(
            Library.OPTION_CALLING_CONVENTION, Function.C_CONVENTION);
        NativeLibrary library;
        try {
            library = NativeLibrary.getInstance(nameOrPath, options);
        } catch (UnsatisfiedLinkError e) {
            throw refused(file, loaderReason(e, file), e);
        }
        for (Method export : exports()) {
            try {
                library.getFunction(export.getName());
            } catch (UnsatisfiedLinkError e) {
                library.dispose();
                throw refused(file, "it has no export " + export.getName(), e);
            }
        }
        return Native.load(nameOrPath, RuvPosNative.class, options);
    }

    /** The exports of {@link RuvPosNative}, in the order of their names. */
    static Method[] exports() {
        Method[] exports = RuvPosNative.class.getDeclaredMethods();
        Arrays.sort(exports, Comparator.comparing(Method::getName));
        return exports;
    }

    private static PosLibraryException refused(String file, String reason, Throwable cause) {
        String width = Platform.is64Bit() ? "64-bit" : "32-bit";
        return new PosLibraryException(file + " could not be loaded: " + reason +
                                           " (this Java is " + width + ", " +
                                           System.getProperty("os.arch") + ", and needs the " +
                                           width + " library)",
                                       cause);
    }

    // JNA's message lists every place it tried; the system loader's own
    // words for the file (dlerror, or the Windows error text) come first
    // among the suppressed errors, each led by the file's name.
    private static String loaderReason(UnsatisfiedLinkError e, String file) {
        Throwable[] tried = e.getSuppressed();
        String reason = tried.length > 0 ? tried[0].getMessage() : e.getMessage();
        if (reason == null) {
            return "the loader gave no reason";
        }
        String prefix = file + ": ";
        return reason.startsWith(prefix) ? reason.substring(prefix.length()) : reason;
    }
}
