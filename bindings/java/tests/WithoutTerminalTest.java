import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeFalse;

import com.sun.jna.Pointer;
import java.io.IOException;
import java.lang.ref.Reference;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;
import ruvpos.PosException;
import ruvpos.PosLibraryException;
import ruvpos.PosTerminal;
import ruvpos.RuvPosLibrary;
import ruvpos.RuvPosNative;
import ruvpos.RuvPosText;

/**
 * The binding where no terminal answers: a port that does not exist, a library not initialized,
 * a library that cannot be loaded, a replaced terminal. The library is found by name.
 */
class WithoutTerminalTest {
    @Test
    void portThatDoesNotExist() throws Exception {
        try (PosTerminal nowhere = PosTerminal.open(Expected.MISSING_PORT, 1, 1)) {
            PosException e = Expected.fails("port that does not exist", "testConnection",
                                            Expected.PORT_NOT_OPENED, nowhere::testConnection);
            assertArrayEquals(Expected.PORT_NOT_OPENED.getBytes(Expected.WINDOWS_1251),
                              e.getRawText(), "the raw text is the library's windows-1251 bytes");
        }
    }

    // close() releases the library's state: an export called directly
    // afterwards finds it not initialized and calls only onError.
    @Test
    void closedLibraryIsNotInitialized() throws Exception {
        PosTerminal.open(Expected.MISSING_PORT, 1, 1).close();
        RuvPosNative library = RuvPosLibrary.load();
        List<String> called = new ArrayList<>();
        RuvPosNative.ErrorCallback onError =
            text -> called.add(RuvPosText.decode(RuvPosText.copy(text)));
        RuvPosNative.ResultCallback6 onResult =
            (c, a, b, d, e, f, g) -> called.add("onResult called");
        int result = library.functionOne(Pointer.NULL, 1500, onResult, onError);
        Reference.reachabilityFence(onError);
        Reference.reachabilityFence(onResult);
        assertEquals(0, result, "functionOne before initlibrary returns");
        assertEquals(List.of(Expected.NOT_INITIALIZED), called,
                     "functionOne before initlibrary reports");
    }

    // A replaced terminal refuses calls, and closing it leaves alone the
    // terminal that replaced it.
    @Test
    void replacedTerminal() throws Exception {
        PosTerminal first = PosTerminal.open(Expected.MISSING_PORT, 1, 1);
        try (PosTerminal second = PosTerminal.open(Expected.MISSING_PORT, 2, 1)) {
            assertThrows(IllegalStateException.class, first::testConnection,
                         "a replaced terminal refuses calls");
            first.close();
            Expected.fails("the terminal that replaced it", "testConnection",
                           Expected.PORT_NOT_OPENED, second::testConnection);
        }
        assertThrows(IllegalStateException.class, first::testConnection,
                     "a closed terminal refuses calls");
    }

    // What is wrong with the file, how it is made, and the loader's reason
    // that the message must give.
    enum Refused {
        MISSING("No such file or directory"),
        NOT_A_LIBRARY("invalid ELF header"),
        MISSING_EXPORT("it has no export functionC"),
        OTHER_WIDTH("wrong ELF class");

        final String reason;

        Refused(String reason) { this.reason = reason; }

        Path file(Path directory) throws IOException {
            Path file = directory.resolve("libRuvPosInterface.so");
            switch (this) {
            case MISSING:
                return file;
            case NOT_A_LIBRARY:
                // Long enough to be read as an ELF header, and not one.
                Files.write(file, Collections.nCopies(8, "not a library, not a library"));
                return file;
            case MISSING_EXPORT:
                return Paths.get(Expected.property("ruvpos.test.missing-export"));
            default:
                String otherWidth = System.getProperty("ruvpos.test.other-width", "");
                assumeFalse(otherWidth.isEmpty(), "no library of the other width was built");
                return Paths.get(otherWidth);
            }
        }
    }

    // The file, the loader's reason and the width this Java needs are named,
    // and the PosLibraryException comes from open, before any call: a
    // library without an export would otherwise throw UnsatisfiedLinkError
    // from its first call of it.
    @ParameterizedTest
    @EnumSource(Refused.class)
    void libraryThatCannotBeLoaded(Refused kind, @TempDir Path directory) throws IOException {
        Path file = kind.file(directory);
        PosLibraryException e = assertThrows(
            PosLibraryException.class, () -> PosTerminal.open(file, Expected.MISSING_PORT, 1, 1));
        String width = System.getProperty("sun.arch.data.model") + "-bit";
        assertTrue(e.getMessage().startsWith(file.toString() + " could not be loaded"),
                   e.getMessage());
        assertTrue(e.getMessage().contains(kind.reason), e.getMessage());
        assertTrue(e.getMessage().contains("needs the " + width + " library"), e.getMessage());
        assertInstanceOf(UnsatisfiedLinkError.class, e.getCause());
    }
}
