package ruvpos;

import com.sun.jna.Pointer;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/** The library's texts: zero-terminated bytes, valid only during the callback that gets them. */
public final class RuvPosText {
    /**
     * The library's own encoding, named here so that neither the platform's default nor JNA's
     * jna.encoding decides. Its one unassigned byte, 0x98, which no text of the library holds,
     * decodes to U+FFFD.
     */
    public static final Charset WINDOWS_1251 = Charset.forName("windows-1251");

    private RuvPosText() {}

    /** The bytes of a text, copied before the callback returns; none for a null pointer. */
    public static byte[] copy(Pointer text) {
        if (text == null) {
            return new byte[0];
        }
        return text.getByteArray(0, (int)text.indexOf(0, (byte)0));
    }

    public static String decode(byte[] cp1251) { return new String(cp1251, WINDOWS_1251); }

    /**
     * A port name for the library: ASCII names pass unchanged, with the terminating zero the
     * library expects.
     */
    public static byte[] terminated(String text) {
        byte[] bytes = text.getBytes(StandardCharsets.UTF_8);
        return Arrays.copyOf(bytes, bytes.length + 1);
    }
}
