package ruvpos;

/** A failure of the library, with its text decoded from windows-1251. */
public final class PosException extends Exception {
    private static final long serialVersionUID = 1L;

    private final String function;
    private final byte[] rawText;

    public PosException(String function, byte[] rawText) {
        super(RuvPosText.decode(rawText));
        this.function = function;
        this.rawText = rawText.clone();
    }

    /** The export that failed, "functionOne". */
    public String getFunction() { return function; }

    /** The text as the library reported it, in Unicode. */
    public String getText() { return getMessage(); }

    /** The same text, its windows-1251 bytes as they came. */
    public byte[] getRawText() { return rawText.clone(); }
}
