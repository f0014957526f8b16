// An independent reading of an upgrade request, straight off its bytes, that says whether the
// bridge may admit it: the request line is "GET <target> HTTP/x.y" (one digit each) of version
// 1.1 or later, the target's path (before any "?", after the authority of an absolute-form
// target; "/" when empty) is "/" + the code in plain decimal, an absolute-form target's
// authority is "127.0.0.1:39741", and there is one field named Host (any letter case), holding
// exactly "127.0.0.1:39741" around optional whitespace, one Sec-WebSocket-Version holding "13"
// and one Sec-WebSocket-Key holding 16 bytes in base64. Fuzzers and the soak check every
// admission against it.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelora::testing {

[[nodiscard]] bool admissible_request(std::string_view bytes, std::uint32_t code);

}  // namespace pelora::testing
