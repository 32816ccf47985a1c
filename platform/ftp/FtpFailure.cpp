/*
 * Turns a libcurl result code into a Dutch sentence for the user, with any detail text that comes
 * along placed in brackets behind it. The sentence depends on the code alone, through one fixed
 * switch, so the same failure reads the same whatever the detail says. No state is kept between
 * calls.
 */
#include "FtpFailure.h"

#include <curl/curl.h>

namespace {

QString sentence(int code)
{
    // The codes arrive as plain int, and a number without a case of its own, 0 (CURLE_OK)
    // included, ends at the general failure sentence. The result is therefore never empty, but it
    // reads as a failure even for 0.
    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("De naam van de script server is niet gevonden");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("De script server is niet bereikbaar");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("De script server antwoordt niet binnen de wachttijd");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return QStringLiteral("De verbinding met de script server is verbroken");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("Het bestand is niet volledig ontvangen");
    // In active mode the server opens the data connection to the client; these two codes mean it
    // did not arrive properly or in time, while CURLE_FTP_PORT_FAILED below means the server
    // already refused the PORT or EPRT command.
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        return QStringLiteral("De script server heeft geen dataverbinding opgebouwd in actieve modus");
    case CURLE_FTP_PORT_FAILED:
        return QStringLiteral("De script server weigert de actieve modus");
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
        return QStringLiteral("De script server gaf een ongeldig antwoord voor de passieve modus");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("De script server gaf een onverwacht antwoord");
    case CURLE_LOGIN_DENIED:
        return QStringLiteral("Inloggen op de script server is geweigerd");
    case CURLE_REMOTE_ACCESS_DENIED:
        return QStringLiteral("De script server weigert de toegang");
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return QStringLiteral("Het bestand bestaat niet op de script server");
    case CURLE_FTP_COULDNT_RETR_FILE:
        return QStringLiteral("Het bestand kon niet opgehaald worden");
    case CURLE_FTP_COULDNT_SET_TYPE:
        return QStringLiteral("De script server weigert de overdrachtsmodus");
    case CURLE_QUOTE_ERROR:
        return QStringLiteral("De script server weigert een opdracht");
    case CURLE_BAD_DOWNLOAD_RESUME:
    case CURLE_RANGE_ERROR:
        return QStringLiteral("De overdracht kan niet hervat worden");
    case CURLE_WRITE_ERROR:
        return QStringLiteral("Het bestand kon niet geschreven worden");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("Onvoldoende geheugen voor de overdracht");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("De beveiligde verbinding met de script server kon niet opgebouwd worden");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("Het certificaat van de script server is niet vertrouwd");
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("De script server biedt geen beveiligde verbinding aan");
    default:
        break;
    }
    return QStringLiteral("De FTP-opdracht is mislukt");
}

} // namespace

QString FtpFailureText(int curlCode, const QString &libraryWords)
{
    // Trimming comes first so that blank words leave no empty brackets: code 7 with " Connection
    // refused\n" gives "De script server is niet bereikbaar (Connection refused)", and with only
    // spaces just the sentence. Otherwise the words are passed on unchanged, with nothing masked.
    const QString words = libraryWords.trimmed();
    return words.isEmpty() ? sentence(curlCode) : sentence(curlCode) + QStringLiteral(" (") + words + u')';
}
