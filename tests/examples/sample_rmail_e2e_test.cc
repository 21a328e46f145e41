// The sample installation's rmail: deliveries land in the mailbox whole, one
// after the other, or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/sample_site.h"

namespace autoreg::testing {
namespace {

constexpr const char* kSeparator = "From autoreg@velkor.net ";

// The messages of an mbox mailbox, each without its separator line.
std::vector<std::string> messages_in(const std::string& mailbox) {
  std::vector<std::string> messages;
  std::string line_end = platform::line_end();
  std::size_t at = 0;
  while (at < mailbox.size()) {
    std::size_t body = mailbox.find(line_end, at);
    if (mailbox.compare(at, std::string(kSeparator).size(), kSeparator) != 0 ||
        body == std::string::npos) {
      ADD_FAILURE() << "no separator line at byte " << at;
      break;
    }
    body += line_end.size();
    std::size_t next = mailbox.find(line_end + kSeparator, body);
    next = next == std::string::npos ? mailbox.size() : next + line_end.size();
    messages.push_back(mailbox.substr(body, next - body));
    at = next;
  }
  return messages;
}

// A message of about `size` bytes whose every line says which one it is.
std::string large_message(int number, std::size_t size) {
  std::string line = "message " + std::to_string(number) + " of the run at once\n";
  std::string message = "To: root\nSubject: " + std::to_string(number) + "\n\n";
  while (message.size() < size) {
    message += line;
  }
  return message;
}

TEST(SampleRmail, DeliveriesAtOnceGiveWholeMessages) {
  // Each message takes many writes, so that without the lock their pieces
  // would fall between each other's.
  constexpr int kDeliveries = 8;
  constexpr std::size_t kSize = 1 << 20;
  SampleSite site;
  std::vector<std::string> expected;
  for (int i = 0; i < kDeliveries; ++i) {
    expected.push_back(native(large_message(i, kSize) + "\n"));
    write_file(site.file("msg" + std::to_string(i)), large_message(i, kSize));
  }
  std::vector<ProcessResult> results(kDeliveries);
  std::vector<std::thread> deliveries;
  for (int i = 0; i < kDeliveries; ++i) {
    deliveries.emplace_back(
        [&, i] { results[i] = site.deliver(site.file("msg" + std::to_string(i))); });
  }
  for (std::thread& delivery : deliveries) {
    delivery.join();
  }
  for (const ProcessResult& result : results) {
    EXPECT_EQ(result.status, 0) << result.output;
  }
  std::vector<std::string> delivered = messages_in(read_file(site.mailbox()));
  std::sort(delivered.begin(), delivered.end());
  ASSERT_EQ(delivered.size(), expected.size());
  for (int i = 0; i < kDeliveries; ++i) {
    EXPECT_TRUE(delivered[i] == expected[i]) << "message " << i << " is not whole";
  }
}

TEST(SampleRmail, AFailedDeliveryLeavesTheMailboxAsItWas) {
  SampleSite site;
  ASSERT_EQ(site.deliver(site.file("none")).status, 1);
  EXPECT_FALSE(exists(site.mailbox())) << "no mailbox is made for nothing";

  const std::string before = native("From x Thu Jan  1 00:00:00 2026\nold\n\n");
  write_file(site.mailbox(), before);
  ProcessResult result = site.deliver(site.file("none"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, native("rmail: can not open " + site.file("none") + "\n"));
  EXPECT_EQ(read_file(site.mailbox()), before);
}

}  // namespace
}  // namespace autoreg::testing
