// Addresses and allow rules: what they read, which senders a rule lets in, and what is
// refused as malformed.
#include "audio/net_address.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
  const char* rule;
  const char* sender;
  bool allowed;
};
class AllowRuleTest : public testing::TestWithParam<MatchCase> {};

TEST_P(AllowRuleTest, LetsInTheSendersOfItsPrefixOnly) {
  const MatchCase& c = GetParam();
  const std::optional<CAllowRule> rule = ParseAllowRule(c.rule);
  const std::optional<CNetAddress> sender = ParseAddress(c.sender);
  // An empty optional has to end the case here, since the comparison below dereferences both.
  ASSERT_TRUE(rule) << c.rule;
  ASSERT_TRUE(sender) << c.sender;
  EXPECT_EQ(rule->Matches(*sender), c.allowed) << c.rule << " against " << c.sender;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, AllowRuleTest,
    testing::Values(
        MatchCase{"127.0.0.1", "127.0.0.1", true}, MatchCase{"127.0.0.1", "127.0.0.2", false},
        MatchCase{"192.168.1.0/24", "192.168.1.77", true},
        MatchCase{"192.168.1.0/24", "192.168.2.1", false},
        // Host bits beyond the prefix do not count.
        MatchCase{"192.168.1.5/24", "192.168.1.200", true},
        MatchCase{"10.0.0.0/7", "11.255.0.1", true}, MatchCase{"10.0.0.0/7", "12.0.0.0", false},
        // Every IPv4 sender, and no IPv6 one.
        MatchCase{"0.0.0.0/0", "203.0.113.9", true}, MatchCase{"0.0.0.0/0", "2001:db8::1", false},
        // Every sender, IPv4 ones as a dual-stack socket gives them included.
        MatchCase{"::/0", "10.1.2.3", true}, MatchCase{"10.0.0.0/8", "::ffff:10.9.9.9", true},
        MatchCase{"::ffff:10.0.0.0/104", "10.200.0.1", true},
        MatchCase{"2001:db8::/32", "2001:db8:ffff::1", true},
        MatchCase{"2001:db8::/32", "2001:db9::1", false},
        MatchCase{"2001:db8::1/127", "2001:db8::", true},
        MatchCase{"2001:db8::1/127", "2001:db8::2", false}, MatchCase{"::1", "::1", true},
        MatchCase{"::1", "127.0.0.1", false}));

class MalformedRuleTest : public testing::TestWithParam<const char*> {};

TEST_P(MalformedRuleTest, IsRefused) { EXPECT_FALSE(ParseAllowRule(GetParam())); }

// 33 and 129 are each one past the width of their family. A sign, padded digits, a trailing space
// or a zone is refused rather than trimmed or ignored.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedRuleTest,
                         testing::Values("", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/8/8",
                                         "10.0.0.0/+8", "10.0.0.0/0008", "/8", "10.0.0",
                                         "10.0.0.256", "host.example", "1.2.3.4 ", "fe80::1%lo",
                                         "2001:db8:::1"));

TEST(NetAddress, MulticastGroupsAndTheirScope) {
  for (const char* group :
       {"224.0.0.1", "239.255.255.255", "::ffff:224.0.0.1", "ff02::1", "ff15::35", "ff0e::1"})
    EXPECT_TRUE(ParseAddress(group)->IsMulticast()) << group;
  for (const char* other : {"223.255.255.255", "240.0.0.0", "0.0.0.0", "::", "fe80::1"})
    EXPECT_FALSE(ParseAddress(other)->IsMulticast()) << other;
  // A group of one interface or one link needs an interface to be joined on.
  for (const char* linked : {"ff01::1", "ff02::1", "ff12::1"})
    EXPECT_TRUE(ParseAddress(linked)->IsLinkScopedMulticast()) << linked;
  // The scope is the low half of the second byte, below the flags: ff15 has scope 5 just as ff05
  // does, and ff12 above has scope 2 like ff02.
  for (const char* wider : {"ff05::1", "ff15::35", "239.1.2.3"})
    EXPECT_FALSE(ParseAddress(wider)->IsLinkScopedMulticast()) << wider;
}

TEST(NetAddress, ReadsAndWritesBothFamilies) {
  std::string zone;
  EXPECT_EQ(ParseAddress("fe80::1%lo", &zone)->ToString(), "fe80::1");
  EXPECT_EQ(zone, "lo");
  EXPECT_FALSE(ParseAddress("fe80::1%lo"));  // no zone wanted
  // Asking for the zone does not make one acceptable after an IPv4 address.
  EXPECT_FALSE(ParseAddress("127.0.0.1%lo", &zone));
  EXPECT_EQ(ParseAddress("::ffff:192.0.2.1")->ToString(), "192.0.2.1");
  EXPECT_EQ(ParseAddress("2001:DB8:0::1")->ToString(), "2001:db8::1");
  EXPECT_TRUE(ParseAddress("0.0.0.0")->IsUnspecified());
  EXPECT_TRUE(ParseAddress("::")->IsUnspecified());
  // Both wildcards are unspecified, yet :: must still count as IPv6.
  EXPECT_FALSE(ParseAddress("::")->IsIpv4());
  EXPECT_EQ(*ParseAddress("0.0.0.0"), CNetAddress::AnyIpv4());
}

}  // namespace
