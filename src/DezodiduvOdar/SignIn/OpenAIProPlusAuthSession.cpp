/*
 * Converts a stored sign-in session to JSON text and back. encoded() writes the three required
 * members and only the optional ones that are present. decode() checks that the root is an object
 * and that each member has the right type, using the two helpers in the anonymous namespace.
 * Because decode reads both an absent and a null optional as none, decoding an encoded session
 * gives an equal session.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthSession.h"

#include "DezodiduvOdar/JSONValue.h"

namespace DezodiduvOdar {

namespace {

// Returns a reference into object, so the caller must copy it before object is gone. Both callers
// assign it to a std::string at once. A missing member and a non-string member throw the same
// error.
const std::string& requiredString(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.member(key);
    if (!value || !value->stringValue()) {
        throw JSONDecodingError("The session has no text \"" + std::string(key) + "\".");
    }
    return *value->stringValue();
}

// Three cases: absent or JSON null gives nullopt, a string gives its text, and any other type
// throws.
std::optional<std::string> optionalString(const JSONValue& object, std::string_view key) {
    const JSONValue* value = object.member(key);
    if (!value || value->isNull()) {
        return std::nullopt;
    }
    if (!value->stringValue()) {
        throw JSONDecodingError("The session's \"" + std::string(key) + "\" is not text.");
    }
    return *value->stringValue();
}

} // namespace

std::string OpenAIProPlusAuthSession::encoded() const {
    JSONValue::Object object{
        {"refreshToken", JSONValue(refreshToken)},
        {"accessToken", JSONValue(accessToken)},
        {"expiresAt", JSONValue(expiresAt)},
    };
    // Absent optionals are left out instead of being written as null.
    if (accountID) {
        object.emplace("accountID", JSONValue(*accountID));
    }
    if (email) {
        object.emplace("email", JSONValue(*email));
    }
    return JSONValue(std::move(object)).serialized();
}

OpenAIProPlusAuthSession OpenAIProPlusAuthSession::decode(std::string_view json) {
    JSONValue root = JSONValue::parse(json);
    if (!root.objectValue()) {
        throw JSONDecodingError("The session is not a JSON object.");
    }
    // expiresAt is checked before the tokens, so an answer lacking both reports the expiresAt
    // error.
    const JSONValue* expiresAt = root.member("expiresAt");
    if (!expiresAt || !expiresAt->numberValue()) {
        throw JSONDecodingError("The session has no number \"expiresAt\".");
    }
    OpenAIProPlusAuthSession session;
    session.refreshToken = requiredString(root, "refreshToken");
    session.accessToken = requiredString(root, "accessToken");
    session.expiresAt = *expiresAt->numberValue();
    session.accountID = optionalString(root, "accountID");
    session.email = optionalString(root, "email");
    return session;
}

} // namespace DezodiduvOdar
