#pragma once

#include <QString>

// The operator's text for a failure of the FTP client that the library reports itself (no reply of the server
// says what went wrong): a Dutch sentence for the kind of failure, followed by the library's own words in
// parentheses, which support staff can look up. curlCode is libcurl's result code; libraryWords its message.
QString FtpFailureText(int curlCode, const QString &libraryWords);
