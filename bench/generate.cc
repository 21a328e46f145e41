/*
 * Builds a synthetic installation from a pseudo-random stream seeded with the requested size. One
 * shared loop takes a generator of single entries and a hub function: ordinary text goes to both
 * the input and the expected file, and the hub function writes the lines where the two may differ.
 * The same Random passes through the systems, perms and domain files in turn, so one more draw in
 * an early file changes what follows in the later ones. Write errors are gathered in a Pair and
 * come out when it is closed.
 */
#include "generate.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace autoreg::bench {

const char* const kEditedFiles[3] = {"systems", "perms", "domain"};

namespace {

const char* const kNodeName = "newsite";
const char* const kDomainName = "newsite.region.velkor.net";
const char* const kHubLine =
    "velkor Any ACU 9600 5559876 ogin:--ogin: Unewsite ssword: Wq7rT2mz";

// The same sequence on every machine, so that every run meets the same files.
class Random {
 public:
  // The seed must not be zero: shifts and xors of zero stay zero, and next() would then return 0
  // for ever.
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // `n` must be at least 1, since a remainder by zero is undefined.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

// Node names as sites choose them; none begins with the hub's name, so only
// the hub's own lines are edited.
std::string node_name(Random& random, std::size_t serial) {
  // No syllable begins with "v", which is what keeps a name from starting like the hub's. Keep to
  // that when adding one.
  static const char* const kSyllables[] = {
      "ar",  "bel", "cor", "dun", "el",  "fen", "gal", "hol",  "ist",
      "jor", "kel", "lun", "mor", "nor", "or",  "pel", "quin", "ros",
      "sil", "tor", "ul",  "wen", "wil", "yar", "zen"};
  std::string name = random.pick(kSyllables);
  name += random.pick(kSyllables);
  if (random.below(2) == 0) {
    name += random.pick(kSyllables);
  }
  // The syllables hold no digits, so two names with different serials differ even when their
  // syllables are the same.
  return name + std::to_string(serial);
}

std::string digits(Random& random, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += static_cast<char>('0' + random.below(10));
  }
  return text;
}

std::string password(Random& random) {
  static const char kAlphabet[] =
      "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    // sizeof counts the terminating zero too; without the -1 a password could contain a zero byte.
    text += kAlphabet[random.below(sizeof kAlphabet - 1)];
  }
  return text;
}

std::string systems_entry(Random& random, std::size_t serial) {
  // "Any" stands twice, so it is drawn about two times in five.
  static const char* const kTimes[] = {"Any", "Night", "Evening", "Wk0800-1700", "Any"};
  static const char* const kSpeeds[] = {"1200", "2400", "9600", "14400", "19200"};
  std::string text;
  if (random.below(40) == 0) {
    text += "# sites of exchange " + digits(random, 3) + "\n";
  }
  std::string name = node_name(random, serial);
  text += name + "  " + random.pick(kTimes) + "  ACU  " + random.pick(kSpeeds) + "  555" +
          digits(random, 4) + "  ogin:--ogin: U" + name + " ssword: " + password(random) +
          "\n";
  return text;
}

std::string perms_entry(Random& random, std::size_t serial) {
  std::string name = node_name(random, serial);
  std::string text;
  if (random.below(20) == 0) {
    text += "# " + name + ": added on request " + digits(random, 5) + "\n";
  }
  text += "MACHINE=" + name + " LOGNAME=U" + name + "\n";
  text += random.below(3) == 0 ? " COMMANDS=rmail:rnews\n" : " COMMANDS=rmail\n";
  text += " READ=/spool/public WRITE=/spool/public\n";
  if (random.below(4) == 0) {
    text += " SENDFILES=yes REQUEST=yes\n";
  }
  // The blank line ends the entry; perms_hub closes the hub's entry in the same way.
  return text + "\n";
}

std::string domain_entry(Random& random, std::size_t serial) {
  static const char* const kTops[] = {"com", "org", "net", "edu", "co.uk", "de", "fi"};
  std::string name = node_name(random, serial);
  return name + "." + random.pick(kTops) + " " + name + "\n";
}

// Writes the file that a run reads and, beside it, the file that the run
// must leave in its place.
class Pair {
 public:
  // A failed open leaves a null pointer, which the next write or close() turns into a false ok_.
  Pair(const std::string& dir, const std::string& name)
      : input_(std::fopen((dir + "/" + name).c_str(), "wb")),
        expected_(std::fopen((dir + "/" + name + ".expected").c_str(), "wb")) {}
  // After an explicit close() both pointers are null and nothing is closed twice. That second call
  // returns false, so the result counts at the first call alone.
  ~Pair() { close(); }
  // A copy would hold the same two streams and close them again.
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  void both(const std::string& text) {
    input(text);
    expected(text);
  }
  void input(const std::string& text) {
    ok_ =
        ok_ && input_ && std::fwrite(text.data(), 1, text.size(), input_) == text.size();
    // Counted even when the write failed, so that the loop in write_entries still reaches its size
    // and ends.
    written_ += text.size();
  }
  void expected(const std::string& text) {
    ok_ = ok_ && expected_ &&
          std::fwrite(text.data(), 1, text.size(), expected_) == text.size();
  }
  std::size_t written() const { return written_; }

  bool close() {
    for (std::FILE** file : {&input_, &expected_}) {
      if (*file) {
        // fclose stands first so that it runs even when ok_ is already false; errors of buffered
        // writes may show up here.
        ok_ = std::fclose(*file) == 0 && ok_;
        *file = nullptr;
      } else {
        ok_ = false;
      }
    }
    return ok_;
  }

 private:
  std::FILE* input_;
  std::FILE* expected_;
  bool ok_ = true;
  std::size_t written_ = 0;
};

using Entry = std::string (*)(Random&, std::size_t);

// Ordinary entries up to about `size` bytes in all, the last few of them
// after `hub_part`.
void write_entries(Pair& pair, std::size_t size, Random& random, Entry entry,
                   void (*hub_part)(Pair&)) {
  constexpr std::size_t kAfterHub = 3;
  std::size_t serial = 0;
  // Made before the loop because its length is needed there. The entries with serials 0 to 2
  // therefore stand last in the file.
  std::string tail;
  for (std::size_t i = 0; i < kAfterHub; ++i) {
    tail += entry(random, serial++);
  }
  constexpr std::size_t kHubSize = 160;
  // With a size of 1024 and a tail of 200 bytes, entries are added until 664 bytes are written;
  // the last may run past that. If the size is too small, the loop adds nothing and the file comes
  // out larger than asked.
  while (pair.written() + tail.size() + kHubSize < size) {
    pair.both(entry(random, serial++));
  }
  hub_part(pair);
  pair.both(tail);
}

void systems_hub(Pair& pair) {
  const std::string old_line = "velkor  Any   ACU     2400   5550000  ogin: nuucp\n";
  pair.input(old_line);
  // The run must put the new line above the old one and keep the old one as a comment: the last
  // "#" joins directly onto it.
  pair.expected(std::string("#\n#\n# AutoRegistration Line\n#\n#\n") + kHubLine +
                "\n#\n# Original velkor entry was:\n#\n#\n#" + old_line);
}

void perms_hub(Pair& pair) {
  pair.both(
      "MACHINE=velkor LOGNAME=Uvelkor\n COMMANDS=rmail:rnews\n"
      " READ=/spool/public WRITE=/spool/public\n SENDFILES=yes REQUEST=yes\n");
  // The blank line is held back from both() so that the expected file can gain its extra line
  // inside the entry, before the blank line ends it.
  pair.input("\n");
  pair.expected(std::string(" MYNAME=") + kNodeName + " MYDOMAIN=" + kDomainName +
                "\n\n");
}

void domain_hub(Pair& pair) {
  pair.both("velkor.net velkor\nregion.velkor.net velkor\n");
}

bool write_reply(const std::string& dir) {
  std::FILE* file = std::fopen((dir + "/reply.txt").c_str(), "wb");
  if (!file) {
    return false;
  }
  // The names and the hub line are the constants that the hub functions use, so the reply and the
  // expected files agree.
  std::string text =
      std::string("AutoRegistration Service of the velkor network\n") +
      "Registration 20261224-0042 accepted for:\n" + kNodeName + "\n" + kDomainName +
      "\n" + kHubLine + "\n" + "Your site is registered. Mail for " + kDomainName +
      " now reaches you\nthrough velkor; please call in at least once a week.\n";
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool generate_installation(const std::string& dir, std::size_t size) {
  Random random(0x5eed0f5a1e5ULL + size);
  Pair systems(dir, "systems");
  systems.both("# systems: how to reach the sites this one calls.\n");
  write_entries(systems, size, random, systems_entry, systems_hub);
  Pair perms(dir, "perms");
  perms.both("# perms: what each calling system may do here.\n");
  write_entries(perms, size, random, perms_entry, perms_hub);
  Pair domain(dir, "domain");
  // Goes to the expected file alone: the run has to add this line at the top. It does not count
  // towards written().
  domain.expected("region.velkor.net velkor\n");
  write_entries(domain, size, random, domain_entry, domain_hub);
  bool ok = systems.close();
  // close() stands before `&& ok` so that a failure in one file does not leave the next one open.
  ok = perms.close() && ok;
  ok = domain.close() && ok;
  return write_reply(dir) && ok;
}

}  // namespace autoreg::bench
