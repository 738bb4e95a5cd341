package ruvpos;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;
import java.nio.file.Path;
import java.util.Collections;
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

    // The exports are looked up at their first call; what fails here is the
    // file: missing, of the other width, or no library at all.
    private static RuvPosNative load(String nameOrPath, String file) throws PosLibraryException {
        Map<String, Object> options = Collections.<String, Object>singletonMap(
            Library.OPTION_CALLING_CONVENTION, Function.C_CONVENTION);
        try {
            return Native.load(nameOrPath, RuvPosNative.class, options);
        } catch (UnsatisfiedLinkError e) {
            String width = Platform.is64Bit() ? "64-bit" : "32-bit";
            throw new PosLibraryException(file + " could not be loaded: this Java is " + width +
                                              " (" + System.getProperty("os.arch") +
                                              ") and needs the " + width + " library",
                                          e);
        }
    }
}
