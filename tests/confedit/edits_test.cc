/*
 * Runs the three edits on short texts held in memory and compares the whole output, byte for byte,
 * with text written out by hand. Small helpers wrap the input in a reader, collect what the edit
 * writes in a string and flush before handing it back. The tests are tables: a row gives the
 * input, the expected output and, where the edit answers, the expected answer. A row's name is
 * printed when its check fails, and the remaining rows still run.
 */
#include "confedit/edits.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_bytes.h"
#include "support/written_text.h"

namespace autoreg {
namespace {

// The edit looks for lines that begin with the part before the first blank, here "velkor"; the
// rest of this line matters only once it has been installed.
const std::string kHub = "velkor Any ACU 9600 5559876 ogin: Unew";

using testing::replaced_line;

// `installed` has no initial value; the helpers below set it from the edit's own answer before
// they return.
struct Edited {
  std::string text;
  bool installed;
};

// The line end is fixed to "\n", so the expected texts can be spelled the same everywhere. The
// flush has to come before the return, or text still held by the writer could be absent from the
// result.
Edited systems(const std::string& input, const std::string& hub_line = kHub) {
  TextReader in(testing::string_bytes(input));
  Edited out;
  TextWriter writer(testing::append_to(out.text), "\n");
  out.installed = edit_systems(in, writer, hub_line);
  writer.flush();
  return out;
}

// The site's names are fixed here, and the table for this edit spells them out in `mine`; the two
// must be changed together.
Edited perms(const std::string& input) {
  TextReader in(testing::string_bytes(input));
  Edited out;
  TextWriter writer(testing::append_to(out.text), "\n");
  out.installed = edit_perms(in, writer, "newsite", "newsite.velkor.net");
  writer.flush();
  return out;
}

// Returns the text alone, since this edit puts its route in whatever the file holds and there is
// no answer to check.
std::string domain(const std::string& input, const std::string& domain_name) {
  TextReader in(testing::string_bytes(input));
  std::string out;
  TextWriter writer(testing::append_to(out), "\n");
  edit_domain(in, writer, domain_name);
  writer.flush();
  return out;
}

// The key starts as the hub line up to its first blank and becomes the whole hub line after a
// replacement. So "velkor two" after "velkor one" is left alone, while a hub line with no blank,
// "velkorX", is still the same key afterwards and both of its lines are replaced. With " odd" the
// key is empty and fits the first line whatever it says; then it is " odd", which "second" does
// not begin with. The replaced line stays behind a "#", so a later run passes over it and matches
// just the line installed before.
TEST(EditSystems, ReplacesTheFirstLineForTheHub) {
  struct Case {
    const char* name;
    std::string input;
    std::string hub_line;
    std::string output;
    bool installed;
  } cases[] = {
      {"the hub's line among others", "a x\nvelkor old\nb y\n", kHub,
       "a x\n" + replaced_line(kHub, "velkor old\n") + "b y\n", true},
      {"no line for the hub", "a x\n# velkor\nVelkor old\n", kHub,
       "a x\n# velkor\nVelkor old\n", false},
      {"a longer name counts as the hub", "velkorx old\n", kHub,
       replaced_line(kHub, "velkorx old\n"), true},
      {"only the first of two lines", "velkor one\nvelkor two\n", kHub,
       replaced_line(kHub, "velkor one\n") + "velkor two\n", true},
      {"after a replacement the key is the whole hub line",
       "velkor one\n" + kHub + " more\n", kHub,
       replaced_line(kHub, "velkor one\n") + replaced_line(kHub, kHub + " more\n"), true},
      {"a last line without a line end stays without", "velkor old", kHub,
       replaced_line(kHub, "velkor old"), true},
      {"an earlier run's output: only its installed line is replaced",
       replaced_line("velkor first", "velkor old\n"), kHub,
       "#\n#\n# AutoRegistration Line\n#\n#\n" + replaced_line(kHub, "velkor first\n") +
           "#\n# Original velkor entry was:\n#\n#\n#velkor old\n",
       true},
      {"a hub line with a leading blank has an empty key", "first\nsecond\n", " odd",
       replaced_line(" odd", "first\n") + "second\n", true},
      {"a hub line without a blank is its own key", "velkorX1\nvelkorX\n", "velkorX",
       replaced_line("velkorX", "velkorX1\n") + replaced_line("velkorX", "velkorX\n"),
       true},
      {"an empty file", "", kHub, "", false},
      {"lines are tested whole whatever their length",
       std::string(300, 'a') + "velkor\n" + "velkor " + std::string(300, 'b') + "\n",
       kHub,
       std::string(300, 'a') + "velkor\n" +
           replaced_line(kHub, "velkor " + std::string(300, 'b') + "\n"),
       true},
  };
  for (const Case& c : cases) {
    Edited out = systems(c.input, c.hub_line);
    EXPECT_EQ(out.text, c.output) << c.name;
    EXPECT_EQ(out.installed, c.installed) << c.name;
  }
}

// A null line has at most two characters, its line end included: "\t\n" has two and ends the
// entry, "ab\n" has three and does not, but "ab" at the very end of the file has two and does. The
// null line is dropped and the names take its place. If the file ends first, the names go at the
// end, after an added "\n" when the last line had none. Names from an earlier run are not
// recognized, so they appear twice.
TEST(EditPerms, EndsTheHubsEntryWithTheSitesNames) {
  // The second "\n" is the empty line that closes the entry, in place of the null line the edit
  // takes out.
  const std::string mine = " MYNAME=newsite MYDOMAIN=newsite.velkor.net\n\n";
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    bool installed;
  } cases[] = {
      {"the empty line that ends the entry",
       "MACHINE=a\n x\n\nMACHINE=velkor L=U\n C=rmail\n\nMACHINE=b\n",
       "MACHINE=a\n x\n\nMACHINE=velkor L=U\n C=rmail\n" + mine + "MACHINE=b\n", true},
      {"a lone backslash is a null line", "MACHINE=velkor \\\n C=x \\\n\\\nafter\n",
       "MACHINE=velkor \\\n C=x \\\n" + mine + "after\n", true},
      {"any single character is a null line", "MACHINE=velkor\n\t\nafter\n",
       "MACHINE=velkor\n" + mine + "after\n", true},
      {"two characters without a line end at the end", "MACHINE=velkor\n xx\nab",
       "MACHINE=velkor\n xx\n" + mine, true},
      {"two characters with a line end are no null line", "MACHINE=velkor\nab\n\n",
       "MACHINE=velkor\nab\n" + mine, true},
      {"the marker inside a comment starts the entry", "# MACHINE=velkor\n\nx\n",
       "# MACHINE=velkor\n" + mine + "x\n", true},
      {"a longer name holds the marker", "MACHINE=velkorx\n\n",
       "MACHINE=velkorx\n" + mine, true},
      {"the marker is case sensitive", "machine=velkor\n\n", "machine=velkor\n\n", false},
      {"no marker", "MACHINE=a\n\n", "MACHINE=a\n\n", false},
      {"an empty file", "", "", false},
      {"a second marker adds nothing", "MACHINE=velkor\n\nMACHINE=velkor\n\n",
       "MACHINE=velkor\n" + mine + "MACHINE=velkor\n\n", true},
      {"lines sought through are not tested for the marker",
       "MACHINE=velkor\n MACHINE=velkor\n\nz\n\n",
       "MACHINE=velkor\n MACHINE=velkor\n" + mine + "z\n\n", true},
      {"an entry that runs to the end of the file", "MACHINE=velkor\n C=x\n",
       "MACHINE=velkor\n C=x\n" + mine, true},
      {"to the end, the last line without a line end", "MACHINE=velkor\n C=x",
       "MACHINE=velkor\n C=x\n" + mine, true},
      {"the marker on the last line", "MACHINE=velkor", "MACHINE=velkor\n" + mine, true},
      {"an earlier run's line is copied as any other", "MACHINE=velkor\n" + mine + "z\n",
       "MACHINE=velkor\n MYNAME=newsite MYDOMAIN=newsite.velkor.net\n" + mine + "z\n",
       true},
  };
  for (const Case& c : cases) {
    Edited out = perms(c.input);
    EXPECT_EQ(out.text, c.output) << c.name;
    EXPECT_EQ(out.installed, c.installed) << c.name;
  }
}

// The route is for what follows the first dot: "a.b.c" gives "b.c", and ".b.c" gives "b.c" too, as
// its first label is empty. The old text follows unchanged, even if it already begins with the
// same route, and a last line without a line end stays so.
TEST(EditDomain, PutsTheParentDomainsRouteFirst) {
  struct Case {
    const char* name;
    std::string input;
    std::string domain_name;
    std::string output;
  } cases[] = {
      {"three labels", "x.com x\n", "a.b.c", "b.c velkor\nx.com x\n"},
      {"many labels keep all but the first", "", "site.region.velkor.net",
       "region.velkor.net velkor\n"},
      {"the same route already there", "b.c velkor\n", "a.b.c",
       "b.c velkor\nb.c velkor\n"},
      {"a last line without a line end", "x.com x", "a.b", "b velkor\nx.com x"},
      {"a leading dot routes the rest", "", ".b.c", "b.c velkor\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain(c.input, c.domain_name), c.output) << c.name;
  }
}

}  // namespace
}  // namespace autoreg
