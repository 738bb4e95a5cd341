package ruvpos;

/**
 * The reply of a payment. The amount, cashback and loyalty premium are null when the operation's
 * reply does not carry them. The card-holder text starts with its 2-digit count.
 */
public final class PaymentReply extends ClosingReply {
    /** The amounts that follow the head of a reply, in the reply's order. */
    enum Amounts {
        AMOUNT(true, false, false),
        AMOUNT_CASHBACK(true, true, false),
        AMOUNT_PREMIUM(true, false, true),
        AMOUNT_CASHBACK_PREMIUM(true, true, true),
        PREMIUM(false, false, true);

        final boolean amount;
        final boolean cashback;
        final boolean premium;

        Amounts(boolean amount, boolean cashback, boolean premium) {
            this.amount = amount;
            this.cashback = cashback;
            this.premium = premium;
        }

        /** The head's four texts, the amounts, the card-holder text. */
        int texts() { return 5 + (amount ? 1 : 0) + (cashback ? 1 : 0) + (premium ? 1 : 0); }
    }

    private final String amount;
    private final String cashback;
    private final String loyaltyPremium;
    private final String cardholderId;

    PaymentReply(String[] texts, Amounts amounts) {
        super(texts);
        int next = 4;
        amount = amounts.amount ? texts[next++] : null;
        cashback = amounts.cashback ? texts[next++] : null;
        loyaltyPremium = amounts.premium ? texts[next++] : null;
        cardholderId = texts[next];
    }

    public String getAmount() { return amount; }

    public String getCashback() { return cashback; }

    public String getLoyaltyPremium() { return loyaltyPremium; }

    public String getCardholderId() { return cardholderId; }
}
