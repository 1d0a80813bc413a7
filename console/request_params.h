// The pieces of every console request road: the parameter map, its query
// text and signature, the common parameters, the server's time offset and
// the backup address of the console host.
#pragma once
#include <map>
#include <string>

class CHttpRequest;

// Keys in byte order ("m3" before "mid"): the query and the signed text
// follow it.
using ParamMap = std::map<std::string, std::string>;

// "timestamp", "rand", "ver", "mid", "m2", "tver", "sver", "m3" (with a
// stored token only) and "src" = "pc_app"; wide values in the ANSI code page.
void AddCommonParams(ParamMap* map);
// Over plain http anyone on the road reads the query: with plain true the
// stored token ("m3") and the machine's identifiers ("mid", "m2") go.
void LeaveOutOverPlainHttp(ParamMap* map, bool plain);
// Pairs "k=v" joined by "&", values as they are.
std::string JoinParams(const ParamMap& map, bool leaveOutQ);
// MD5 (lowercase hex) of the pairs, then (when wrappedKey is not empty,
// with the "q" pair left out of them) the wrapped key and the "q" value,
// then the salt. Empty when no digest can be had.
std::string SignParams(const ParamMap& map, const std::string& wrappedKey, const std::string& salt);
// Every byte but A-Z a-z 0-9 ! ' ( ) * - . / : _ ~ % as lowercase %xx.
std::string EscapeQueryValue(const std::string& text);

// Stores local time minus the reply's "timestamp" (a decimal string or an
// integer literal) as "difflocaltime". True when it stored one.
bool UpdateServerTimeOffset(const std::string& reply);
// After three failures, resolves the console host to its backup address.
void ApplyBackupIp(CHttpRequest* request, const std::string& url);
// Counts a failed exchange against the console host.
void CountConsoleFailure(const CHttpRequest& request, const std::string& url);
