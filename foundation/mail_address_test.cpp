#include "foundation/mail_address.h"

#include <gtest/gtest.h>

namespace rtsp {
namespace {

TEST(MailAddress, Validity) {
  const std::string local64(64, 'a');
  std::string at254 = std::string(254 - 6, 'a') + "@b.com";  // 254 bytes
  const struct { std::string address; bool valid; } cases[] = {
      {"user@example.com", true},
      {"a.b..c+tag@mail.example.co.jp", true},  // consecutive dots allowed
      {at254, true},
      {at254 + "m", false},                       // 255
      {"a@b@example.com", false},
      {"@example.com", false},
      {"user@", false},
      {"user@example.com.", false},
      {"user@.example.com", false},
      {"user@localhost", false},                  // no dot in the domain
      {"us er@example.com", false},
      {"user@exa\xC3\xA4mple.com", false},
      {"<user@example.com>", false},
      {"user,x@example.com", false},
      {"\"q\"@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidMailAddress(c.address), c.valid) << c.address;
}

TEST(MailAddress, SplitsRecipientLists) {
  EXPECT_EQ(SplitAddressList("a@x.jp, b@x.jp;c@x.jp\r\n\td@x.jp;;,"),
            (std::vector<std::string>{"a@x.jp", "b@x.jp", "c@x.jp", "d@x.jp"}));
  EXPECT_TRUE(SplitAddressList(" ,; \n").empty());
}

}  // namespace
}  // namespace rtsp
