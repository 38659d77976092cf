/*
 * Tests the outbox file of an OutgoingJob: the exact pretty text outgoing_job_json writes, a round
 * trip through parse_outgoing_job with characters that need escaping, the refusal of a path that
 * is not UTF-8, which object and array texts the reader accepts or rejects, the offer built from a
 * job, and the outbox path.
 */
#include "core/transfer/send/outgoing_job.h"

#include <gtest/gtest.h>

namespace vq::transfer {
namespace {

// A job with one top and one 3-byte file, fields given in declared order, so `total` is 3 and
// `dirs` is empty.
OutgoingJob one_file_job() {
  return OutgoingJob{"0123abcd",
                     "mfrggzdfmztwq2lknnwg23tpoa",
                     "Ann",
                     {{"notes.txt", false, "/home/bo/notes.txt"}},
                     {{"notes.txt", "/home/bo/notes.txt", 3}},
                     {},
                     3,
                     "notes.txt",
                     1709800000000};
}

TEST(OutgoingJobJson, WritesThePrettyLayoutWithoutFinalLineBreak) {
  Result<std::string> text = outgoing_job_json(one_file_job());
  ASSERT_TRUE(text.ok());
  // An empty array is written as "[]" on one line, and the text ends at the closing brace with no
  // line break.
  EXPECT_EQ(*text,
            "{\n"
            "  \"tid\": \"0123abcd\",\n"
            "  \"peer_id\": \"mfrggzdfmztwq2lknnwg23tpoa\",\n"
            "  \"peer_name\": \"Ann\",\n"
            "  \"tops\": [\n"
            "    {\n"
            "      \"name\": \"notes.txt\",\n"
            "      \"dir\": false,\n"
            "      \"abs\": \"/home/bo/notes.txt\"\n"
            "    }\n"
            "  ],\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"rel\": \"notes.txt\",\n"
            "      \"abs\": \"/home/bo/notes.txt\",\n"
            "      \"size\": 3\n"
            "    }\n"
            "  ],\n"
            "  \"dirs\": [],\n"
            "  \"total\": 3,\n"
            "  \"label\": \"notes.txt\",\n"
            "  \"created\": 1709800000000\n"
            "}");
}

TEST(OutgoingJobJson, RoundTripsEscapedNamesAndFolders) {
  OutgoingJob job = one_file_job();
  // Quotes, backslashes and a tab must be escaped on writing and restored on reading; a zero-size
  // file and a negative `created` check that these values survive the round trip unchanged.
  job.tops = {{"say \"hi\"\\", true, "/tmp/say \"hi\"\\"}};
  job.files = {{"say \"hi\"\\/a\tb", "/tmp/say \"hi\"\\/a\tb", 0}};
  job.dirs = {"say \"hi\"\\", "say \"hi\"\\/empty"};
  job.total = 0;
  job.created = -5;
  Result<std::string> text = outgoing_job_json(job);
  ASSERT_TRUE(text.ok());
  Result<OutgoingJob> back = parse_outgoing_job(*text);
  ASSERT_TRUE(back.ok()) << back.status().to_string();
  EXPECT_EQ(*back, job);
}

TEST(OutgoingJobJson, RefusesPathsThatAreNotText) {
  OutgoingJob job = one_file_job();
  // A lone 0xFF byte cannot occur in UTF-8, so the writer must refuse the job rather than emit
  // broken JSON.
  job.files[0].abs = "/home/bo/\xFF.txt";
  Result<std::string> text = outgoing_job_json(job);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.status().to_string(), "path contains invalid UTF-8 characters");
}

TEST(OutgoingJobJson, ReadsByTheRecordRules) {
  const std::string top = R"({"name":"a","dir":false,"abs":"/a"})";
  const std::string file = R"({"rel":"a","abs":"/a","size":1})";
  // Builds a job object as text; `extra` goes after "created" and before the closing brace so that
  // it can add unknown or repeated keys, while `size` and `created` are pasted in raw to probe the
  // number checks.
  auto object = [&](const std::string& extra, const std::string& size, const std::string& created) {
    return R"({"tid":"t","peer_id":"p","peer_name":"n","tops":[)" + top + R"(],"files":[)" +
           R"({"rel":"a","abs":"/a","size":)" + size + R"(}],"dirs":[],"total":1,"label":"a",)" +
           R"("created":)" + created + extra + "}";
  };
  // The same job as object("", "1", "7"), written as nine values in declared order, with each top
  // and each file also written as an array.
  const std::string array9 = R"(["t","p","n",[["a",false,"/a"]],[["a","/a",1]],[],1,"a",7])";
  // Blanks around the job and unknown keys of any shape pass; eight or ten values, an empty array,
  // empty text, trailing text, a repeated "tid", a negative or fractional size, "7.0" for
  // `created`, a missing `created`, a number as `abs` and 128 nested brackets all fail.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {object("", "1", "7"), true},
      {" \n" + object("", "1", "7") + "\r\n\t", true},
      {object(R"(,"extra":[1,{"x":null}])", "1", "7"), true},
      {object("", "1", "-5"), true},
      {array9, true},
      {R"(["t","p","n",[],[],[],0,"a"])", false},
      {R"(["t","p","n",[],[],[],0,"a",7,8])", false},
      {"[]", false},
      {"", false},
      {object("", "1", "7") + "x", false},
      {object(R"(,"tid":"again")", "1", "7"), false},
      {object("", "-1", "7"), false},
      {object("", "1.5", "7"), false},
      {object("", "1", "7.0"), false},
      {R"({"tid":"t","peer_id":"p","peer_name":"n","tops":[],"files":[],"dirs":[],"total":0,"label":"a"})",
       false},
      {R"({"tid":"t","peer_id":"p","peer_name":"n","tops":[{"name":"a","dir":false,"abs":1}],"files":[],"dirs":[],"total":0,"label":"a","created":0})",
       false},
      {std::string(128, '[') + std::string(128, ']'), false},
  };
  for (const auto& c : cases) {
    Result<OutgoingJob> job = parse_outgoing_job(c.text);
    EXPECT_EQ(job.ok(), c.ok) << c.text;
  }
  // Both forms must not only parse but give equal jobs.
  Result<OutgoingJob> from_array = parse_outgoing_job(array9);
  ASSERT_TRUE(from_array.ok());
  Result<OutgoingJob> from_object = parse_outgoing_job(object("", "1", "7"));
  ASSERT_TRUE(from_object.ok());
  EXPECT_EQ(*from_array, *from_object);
}

TEST(OutgoingJob, OfferCarriesTheSelectionInOrder) {
  OutgoingJob job = one_file_job();
  job.tops.push_back({"photos", true, "/home/bo/photos"});
  job.files.push_back({"photos/a.jpg", "/home/bo/photos/a.jpg", 4});
  job.dirs = {"photos"};
  job.total = 7;
  wire::Offer offer = offer_of(job);
  // The offer keeps the tid, each top's name and folder flag without its absolute path, each
  // file's relative path and size, the folders and the total, all in the job's order.
  EXPECT_EQ(offer, (wire::Offer{"0123abcd",
                                {{"notes.txt", false}, {"photos", true}},
                                {{"notes.txt", 3}, {"photos/a.jpg", 4}},
                                {"photos"},
                                7}));
}

TEST(OutgoingJob, OutboxPathIsNamedAfterTheTransfer) {
  EXPECT_EQ(outbox_job_path("/data", "9f0c"), std::filesystem::path("/data/outbox/9f0c.json"));
}

}  // namespace
}  // namespace vq::transfer
