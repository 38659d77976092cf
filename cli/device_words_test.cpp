#include "cli/device_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::cli {
namespace {

api::PeerInfo peer(std::string id, std::string name, std::string device_name, std::string tech) {
  api::PeerInfo p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.device_name = std::move(device_name);
  p.tech = std::move(tech);
  return p;
}

// Ann and Annabel share a beginning; Bob's technical name begins Annabel's name.
class ResolveDevice : public ::testing::Test {
 protected:
  std::vector<api::PeerInfo> peers_ = {
      peer("mfrggzdfmztwq2lknnwg23tpob", "Ann", "Ann's phone", "anns_phone"),
      peer("nbswy3dpeb3w64tmmqqq2345ab", "Annabel", "", "annabel_pc"),
      peer("oz3xkzlpmfrgcztboreaaaaaaa", "Bob", "\xC3\x89mile's laptop", "annab"),
  };

  // The name of the device `word` resolves to, or the error text.
  std::string resolve(std::string_view word) const {
    Result<const api::PeerInfo*> r = resolve_device(peers_, word);
    return r.ok() ? (*r)->name : std::string(r.status().to_string());
  }
};

TEST_F(ResolveDevice, Table) {
  struct Case {
    const char* word;
    const char* result;
  };
  const Case cases[] = {
      {"mfrggzdfmztwq2lknnwg23tpob", "Ann"},  // the whole id
      {"MFRGGZDFMZTWQ2LKNNWG23TPOB", "Ann"},  // no exact id match, but its lowered beginning
      {"mfrg", "Ann"},
      {"mfr", "no device called \"mfr\" (try `vq peers`)"},  // too short for an id prefix
      {"mfrg-gzdf-mztw", "Ann"},                             // as `vq peers` shows it
      {"MFRG-GZDF", "Ann"},
      {"nbsw-", "Annabel"},
      {"mfr-", "no device called \"mfr-\" (try `vq peers`)"},
      {"mfrg-gzdf-mztw-q2lk", "no device called \"mfrg-gzdf-mztw-q2lk\" (try `vq peers`)"},
      {"mfrgg-zdf", "no device called \"mfrgg-zdf\" (try `vq peers`)"},
      {"ann", "Ann"},  // exact name wins over Annabel
      {"ANN", "Ann"},
      {"an", "\"an\" matches 2: Ann, Annabel"},
      {"A", "\"A\" matches 2: Ann, Annabel"},
      {"annab", "Bob"},  // Bob's technical name, though Annabel's name begins with it
      {"annabe", "Annabel"},
      {"anns_phone", "Ann"},
      {"anns_", "no device called \"anns_\" (try `vq peers`)"},  // no prefix on tech
      {"ann's p", "Ann"},                                        // device name prefix
      {"\xC3\xA9mile", "Bob"},                                   // É lowered to é
      {"\xC3\x89MILE'S LAPTOP", "Bob"},
      {"carol", "no device called \"carol\" (try `vq peers`)"},
      {"", "Annabel"},  // the one exact match: Annabel gave no device name
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.word), c.result) << c.word;
}

// With every name given, the empty word is no exact match but begins every name.
TEST(ResolveDeviceEmptyWord, MatchesEveryDeviceByPrefix) {
  std::vector<api::PeerInfo> two = {
      peer("mfrggzdfmztwq2lknnwg23tpob", "Ann", "Ann's phone", "ann"),
      peer("nbswy3dpeb3w64tmmqqq2345ab", "Bob", "Bob's pc", "bob"),
  };
  EXPECT_FALSE(match_device_exact(two[0], "", ""));
  EXPECT_EQ(resolve_device(two, "").status().to_string(), "\"\" matches 2: Ann, Bob");

  Result<const api::PeerInfo*> one = resolve_device(std::span(two).first(1), "");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, &two[0]);
}

}  // namespace
}  // namespace vq::cli
