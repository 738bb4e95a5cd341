package ruvpos;

/**
 * The reply of the period closing; the payments' replies add to it. Every text is the terminal's
 * field exactly as it came, at its fixed width.
 */
public class ClosingReply {
    private final String terminalId;
    private final String bookkeepingPeriod;
    private final String authorizationCode;
    private final String retrievalReferenceNumber;

    ClosingReply(String[] texts) {
        terminalId = texts[0];
        bookkeepingPeriod = texts[1];
        authorizationCode = texts[2];
        retrievalReferenceNumber = texts[3];
    }

    public String getTerminalId() { return terminalId; }

    public String getBookkeepingPeriod() { return bookkeepingPeriod; }

    public String getAuthorizationCode() { return authorizationCode; }

    public String getRetrievalReferenceNumber() { return retrievalReferenceNumber; }
}
