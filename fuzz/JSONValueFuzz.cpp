// The JSON value reader: anything it accepts is written back and reads back to the same value.
#include "DezodiduvOdar/JSONValue.h"
#include "FuzzSupport.h"

using namespace DezodiduvOdar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JSONValue value;
    try {
        value = JSONValue::parse(Fuzz::bytes(data, size));
    } catch (const JSONDecodingError&) {
        return 0;
    }
    std::string written;
    try {
        written = value.serialized();
    } catch (const JSONEncodingError&) {
        return 0; // a number beyond a double's range reads as infinity, which JSON cannot write
    }
    Fuzz::require(isValidUtf8(written), "written JSON is valid UTF-8");
    Fuzz::require(JSONValue::parse(written) == value, "written JSON reads back to the same value");
    return 0;
}
