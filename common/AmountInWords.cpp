/*
 * Turns a decimal amount into a Spanish or English phrase: optional minus word, integer part in
 * words, currency word, cents as two digits over 100, then a mark. CantidadConLetra rounds and
 * splits the amount, then hands the integer to TNumberWords, whose methods each spell one
 * magnitude and fall back to the next smaller one. Every word is fetched from Words by index, so
 * one recursion serves both languages. A zero word left behind by an exact multiple of a million
 * is swapped for entry 44 at the end.
 */
#include "FormatFloat.h"
#include "Util.h"

namespace {

// The word table: index, Spanish, English. Blanks inside the quotes are part of the words.
struct TWord {
    const char16_t *Spanish;
    const char16_t *English;
};

// Code picks rows by fixed index, so inserting or reordering rows changes the output; Tens also
// relies on rows 22 to 28 being thirty to ninety in order.
constexpr TWord Words[] = {
    {u"CERO", u"ZERO"},                 // 0
    {u"UN", u"ONE"},                    // 1
    {u"DOS", u"TWO"},                   // 2
    {u"TRES", u"THREE"},                // 3
    {u"CUATRO", u"FOUR"},               // 4
    {u"CINCO", u"FIVE"},                // 5
    {u"SEIS", u"SIX"},                  // 6
    {u"SIETE", u"SEVEN"},               // 7
    {u"OCHO", u"EIGHT"},                // 8
    {u"NUEVE", u"NINE"},                // 9
    {u"DIEZ", u"TEN"},                  // 10
    {u"ONCE", u"ELEVEN"},               // 11
    {u"DOCE", u"TWELVE"},               // 12
    {u"TRECE", u"THIRTEEN"},            // 13
    {u"CATORCE", u"FOURTEEN"},          // 14
    {u"QUINCE", u"FIFTEEN"},            // 15
    {u"DIECISEIS", u"SIXTEEN"},         // 16
    {u"DIECISIETE", u"SEVENTEEN"},      // 17
    {u"DIECIOCHO", u"EIGHTEEN"},        // 18
    {u"DIECINUEVE", u"NINETEEN"},       // 19
    {u"VEINTE", u"TWENTY"},             // 20
    {u"VEINTI", u"TWENTY "},            // 21
    {u"TREINTA", u"THIRTY"},            // 22
    {u"CUARENTA", u"FORTY"},            // 23
    {u"CINCUENTA", u"FIFTY"},           // 24
    {u"SESENTA", u"SIXTY"},             // 25
    {u"SETENTA", u"SEVENTY"},           // 26
    {u"OCHENTA", u"EIGHTY"},            // 27
    {u"NOVENTA", u"NINETY"},            // 28
    {u" Y ", u" "},                     // 29
    {u"CIEN", u"ONE HUNDRED"},          // 30
    {u"CIENTO ", u"ONE HUNDRED "},      // 31
    {u"CIENTOS", u" HUNDRED"},          // 32
    {u"QUINIENTOS", u"FIVE HUNDRED"},   // 33
    {u"SETECIENTOS", u"SEVEN HUNDRED"}, // 34
    {u"NOVECIENTOS", u"NINE HUNDRED"},  // 35
    {u"MIL", u"THOUSAND"},              // 36
    {u"UN MILLON DE", u"ONE MILLION"},  // 37
    {u"UN MILLON", u"ONE MILLION"},     // 38
    {u"MILLONES", u"MILLION"},          // 39
    {u"UN BILLON DE", u"ONE BILLION"},  // 40
    {u"UN BILLON", u"ONE BILLION"},     // 41
    {u"BILLONES", u"BILLIONS"},         // 42
    {u"MENOS", u"MINUS"},               // 43
    {u"DE", u""},                       // 44
    {u"PESO", u"PESO"},                 // 45
    {u"DÓLAR", u"DOLLAR"},              // 46
    {u"EURO", u"EURO"},                 // 47
    {u"PESOS", u"PESOS"},               // 48
    {u"DÓLARES", u"DOLLARS"},           // 49
    {u"EUROS", u"EUROS"},               // 50
    {u"M.N.", u""},                     // 51
    {u"M.E.", u""},                     // 52
    {u"SOL", u"SOL"},                   // 53
    {u"SOLES", u"SOLES"},               // 54
};

using u64 = unsigned long long;
constexpr u64 Million = 1000000ULL;
constexpr u64 Billion = 1000000000000ULL; // 10^12, the long-scale billion
// Number returns an empty string from 10^18 on.
constexpr u64 WordsLimit = 1000000000000000000ULL;

class TNumberWords {
public:
    explicit TNumberWords(bool AEnglish) : FEnglish(AEnglish) {}

    // AIndex must lie within Words.
    QString W(int AIndex) const {
        return QString::fromUtf16(FEnglish ? Words[AIndex].English : Words[AIndex].Spanish);
    }

    // Above 9 gives an empty string; 0 gives the zero word, which CantidadConLetra may later
    // rewrite.
    QString Units(u64 d) const { return d <= 9 ? W(static_cast<int>(d)) : QString(); }

    QString Tens(u64 n) const {
        if (n <= 9) {
            return Units(n);
        }
        if (n <= 20) {
            return W(static_cast<int>(n));
        }
        if (n <= 29) {
            // 21 to 29 are glued: 23 gives "VEINTI" + "TRES" = "VEINTITRES", and "TWENTY THREE" in
            // English through the trailing blank.
            return W(21) + Units(n - 20);
        }
        if (n > 99) {
            return {};
        }
        if (n % 10 == 0) {
            // Round tens map onto rows 22 to 28: 30 gives 22 + 3 - 3 = 22, 90 gives 28.
            return W(22 + static_cast<int>(n / 10) - 3);
        }
        // 45 gives "CUARENTA" + " Y " + "CINCO", or "FORTY FIVE" in English.
        return Tens(n - n % 10) + W(29) + Units(n % 10);
    }

    QString Hundreds(u64 n) const {
        if (n <= 99) {
            return Tens(n);
        }
        if (n > 999) {
            return {};
        }
        if (n == 100) {
            return W(30);
        }
        if (n < 200) {
            // 101 gives "CIENTO UN" through the row's trailing blank.
            return W(31) + Tens(n % 100);
        }
        switch (n) {
        case 200:
        case 300:
        case 400:
        case 600:
        case 800:
            // 200 gives "DOS" + "CIENTOS" = "DOSCIENTOS", or "TWO HUNDRED" in English.
            return Units(n / 100) + W(32);
        case 500:
            return W(33);
        case 700:
            return W(34);
        case 900:
            return W(35);
        default:
            // Each multiple of 100 from 200 to 900 has a case, so only nonzero remainders reach
            // here: 234 gives "DOSCIENTOS TREINTA Y CUATRO".
            return Hundreds(n - n % 100) + u' ' + Tens(n % 100);
        }
    }

    QString Thousands(u64 n) const {
        if (n < 1000) {
            return Hundreds(n);
        }
        if (n >= Million) {
            return {};
        }
        if (n % 1000 != 0) {
            // 1234 gives "UN MIL DOSCIENTOS TREINTA Y CUATRO".
            return Hundreds(n / 1000) + u' ' + W(36) + u' ' + Hundreds(n % 1000);
        }
        return Hundreds(n / 1000) + u' ' + W(36);
    }

    QString Millions(u64 n) const {
        if (n < Million) {
            return Thousands(n);
        }
        if (n == Million) {
            return W(37);
        }
        if (n < 2 * Million) {
            return (W(38) + u' ' + Thousands(n % Million)).trimmed();
        }
        if (n < Billion) {
            // A zero remainder makes Thousands return the zero word: 3000000 gives "TRES MILLONES
            // CERO", which CantidadConLetra rewrites.
            return (Thousands(n / Million) + u' ' + W(39) + u' ' + Thousands(n % Million)).trimmed();
        }
        return {};
    }

    QString Number(u64 n) const {
        if (n < Billion) {
            return Millions(n);
        }
        if (n == Billion) {
            return W(40);
        }
        if (n < 2 * Billion) {
            return (W(41) + u' ' + Millions(n % Billion)).trimmed();
        }
        if (n < WordsLimit) {
            // Below WordsLimit the count of billions stays under 10^6, so Thousands can spell it.
            return (Thousands(n / Billion) + u' ' + W(42) + u' ' + Millions(n % Billion)).trimmed();
        }
        return {};
    }

private:
    // Fixed at construction and used by every lookup.
    bool FEnglish;
};

} // namespace

QString TUtil::CantidadConLetra(Decimal ACantidad, const QString &ADivisa, const QString &ALanguageCode) {
    // Only "ENU" selects English; any other code gives Spanish.
    const TNumberWords words(ALanguageCode == u"ENU");

    // The amount is a currency value: four decimals, rounded once, halves away from zero.
    QString intDigits;
    QString fracDigits;
    FloatDigits::Round(ACantidad, 4, intDigits, fracDigits);
    const bool isZero = intDigits.isEmpty() && fracDigits == u"0000";
    // A negative amount that rounds to zero gets no minus word.
    const bool negative = ACantidad < 0 && !isZero;

    // The third decimal rounds the cents: "1250" gives 12 + 1 = 13, "1249" gives 12.
    int cents = fracDigits.left(2).toInt() + (fracDigits.at(2) >= u'5' ? 1 : 0);
    cents %= 100; // 0.995 shows "00": the cents carry, the truncated integer part does not

    // Only a positive 1.0000 takes the singular word; 1.50 reads plural.
    const bool exactlyOne = !negative && intDigits == u"1" && fracDigits == u"0000";
    QString currency;
    QString mark;
    if (ADivisa == u"MXN") {
        currency = words.W(exactlyOne ? 45 : 48);
        mark = words.W(51);
    } else if (ADivisa == u"USD") {
        currency = words.W(exactlyOne ? 46 : 49);
        mark = words.W(52);
    } else if (ADivisa == u"EUR") {
        currency = words.W(exactlyOne ? 47 : 50);
        mark = words.W(52);
    } else if (ADivisa == u"PEN") {
        currency = words.W(exactlyOne ? 53 : 54);
        mark = words.W(52);
    } else if (!ADivisa.isEmpty()) {
        // Another non-empty code gets the mark but no currency word; an empty code gets neither.
        mark = words.W(52);
    }

    // Integer parts of 19 digits or more are beyond the words (and beyond any currency value).
    bool ok = intDigits.size() <= 19;
    // Nineteen digits always fit in u64; if parsing fails, ok turns false and the number stays
    // empty.
    const u64 n = intDigits.isEmpty() ? 0 : (ok ? intDigits.toULongLong(&ok) : 0);
    const QString number = ok ? words.Number(n) : QString();

    // 1234.56 in MXN, Spanish, gives "UN MIL DOSCIENTOS TREINTA Y CUATRO PESOS 56/100 M.N.".
    QString result = (negative ? words.W(43) + u' ' : QString()) + number + u' ' + currency + u' ' +
                     QStringLiteral("%1").arg(cents, 2, 10, QLatin1Char('0')) + QStringLiteral("/100 ") +
                     mark;
    // An exact number of millions ends in the zero word; it reads "DE" (English drops it). The magnitude
    // decides, so negative amounts read the same as positive ones.
    if (!ok || n >= Million) {
        // Below one million the zero word stays, so 0 in MXN reads "CERO PESOS 00/100 M.N.".
        result.replace(words.W(0), words.W(44));
    }
    return result;
}
