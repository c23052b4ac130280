#pragma once

// How an access-token lookup ended. An empty token is never a match for
// anything: callers that compare tokens must insist on Found.
enum class AccessTokenLookup {
    NoValidRow, // no row, or only expired rows (also when the query fails)
    NoToken,    // a valid row whose token is empty (or cannot be opened)
    Found,      // a valid row with a token
};
