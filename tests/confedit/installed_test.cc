/*
 * Checks the functions that read a file and tell whether the site is already installed in it. The
 * first test ties them to the edits: a text must not count as installed before its edit and must
 * count after it. The other tests use texts written by hand to fix where the line has to stand and
 * how exactly it has to match. A change to what an edit writes therefore has to be matched in the
 * function that looks for it.
 */
#include "confedit/installed.h"

#include <gtest/gtest.h>

#include <string>

#include "confedit/edits.h"
#include "support/text_bytes.h"
#include "support/written_text.h"

namespace autoreg {
namespace {

// These four belong together: the site line spells out the name and the domain, and the route
// looked for is that of the domain without its first label, region.velkor.net.
const std::string kHub = "velkor Any ACU 9600 5559876 ogin: Unew";
const std::string kName = "newsite";
const std::string kDomain = "newsite.region.velkor.net";
// One line, without the empty line that the edit writes after it, so that a case can put it in the
// middle of an entry or close the entry itself.
const std::string kSite = " MYNAME=newsite MYDOMAIN=newsite.region.velkor.net\n";

using testing::replaced_line;

// A new reader is made for each call, so a text is examined from its start however often it is
// asked about.
bool systems(const std::string& text, const std::string& hub_line = kHub) {
  TextReader in(testing::string_bytes(text));
  return systems_holds(in, hub_line);
}

bool perms(const std::string& text) {
  TextReader in(testing::string_bytes(text));
  return perms_holds(in, kName, kDomain);
}

bool domain(const std::string& text) {
  TextReader in(testing::string_bytes(text));
  return domain_holds(in, kDomain);
}

// Each file as one edit writes it, from `text`.
std::string edited(const std::string& text,
                   void (*edit)(TextReader& in, TextWriter& out)) {
  // The edit is a plain function pointer without a result, so the three functions below supply the
  // constants and drop the answers. Whether the edit worked is judged from the text alone.
  TextReader in(testing::string_bytes(text));
  std::string out;
  TextWriter writer(testing::append_to(out), "\n");
  edit(in, writer);
  writer.flush();
  return out;
}
void edit_systems_file(TextReader& in, TextWriter& out) {
  edit_systems(in, out, kHub);
}
void edit_perms_file(TextReader& in, TextWriter& out) {
  edit_perms(in, out, kName, kDomain);
}
void edit_domain_file(TextReader& in, TextWriter& out) {
  edit_domain(in, out, kDomain);
}

// The check before each edit matters as much as the one after: without it, a function that said
// yes to everything would pass.
TEST(Installed, WhatTheEditsWriteIsInstalledAndWhatTheyFoundIsNot) {
  // These cover a line among others, a last line without an end, two lines for the hub, CR LF line
  // ends and a longer name that counts as the hub.
  const char* const systems_files[] = {"a x\nvelkor old\nb y\n", "velkor old",
                                       "velkor one\nvelkor two\n",
                                       "a x\r\nvelkor old\r\n", "velkorx old\n"};
  for (const char* text : systems_files) {
    EXPECT_FALSE(systems(text)) << text;
    EXPECT_TRUE(systems(edited(text, edit_systems_file))) << text;
    // A second install under the first still shows the line at its place.
    EXPECT_TRUE(systems(edited(edited(text, edit_systems_file), edit_systems_file)))
        << text;
  }
  // The names end up in place of a null line, at the end of the file, and in the first of two
  // entries for the hub.
  const char* const perms_files[] = {
      "MACHINE=a\n x\n\nMACHINE=velkor L=U\n C=rmail\n\nMACHINE=b\n",
      "MACHINE=velkor \\\n C=x \\\n\\\nafter\n", "MACHINE=velkor\n C=x", "MACHINE=velkor",
      "MACHINE=velkor\n\nMACHINE=velkor\n\n"};
  for (const char* text : perms_files) {
    EXPECT_FALSE(perms(text)) << text;
    EXPECT_TRUE(perms(edited(text, edit_perms_file))) << text;
  }
  // The last text already routes velkor.net through the hub, but the route wanted is for
  // region.velkor.net, so it does not count until the edit has put that one first.
  for (const char* text : {"", "ardent.com ardent\n", "velkor.net velkor\n"}) {
    EXPECT_FALSE(domain(text)) << text;
    EXPECT_TRUE(domain(edited(text, edit_domain_file))) << text;
  }
}

// The first line that begins with the hub's name decides, and "velkorx" counts as such a line. It
// must equal the hub line to its end and have the full block head directly above it; a head with
// one "#" before its title instead of two is not enough. CR LF line ends make no difference.
TEST(Installed, SystemsHoldsTheLineOnlyAsTheFirstForTheHubUnderTheBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::string hub_line;
    bool holds;
  } cases[] = {
      {"installed", "a x\n" + replaced_line(kHub, "#velkor old\n"), kHub, true},
      {"installed, CR LF line ends",
       "#\r\n#\r\n# AutoRegistration Line\r\n#\r\n#\r\n" + kHub + "\r\n", kHub, true},
      {"another hub line installed", replaced_line(kHub + "x", "velkor old\n"), kHub,
       false},
      {"the line without the block", "a x\n" + kHub + "\n", kHub, false},
      {"the line under a block cut short",
       "#\n# AutoRegistration Line\n#\n#\n" + kHub + "\n", kHub, false},
      {"another line for the hub first",
       "velkor old\n" + replaced_line(kHub, "velkor x\n"), kHub, false},
      {"a longer name first", "velkorx\n" + replaced_line(kHub, "velkor x\n"), kHub,
       false},
      {"the line with more after it", replaced_line(kHub + " more", "velkor old\n"), kHub,
       false},
      {"no line for the hub", "a x\nb y\n", kHub, false},
      {"an empty file", "", kHub, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(systems(c.text, c.hub_line), c.holds) << c.name;
  }
}

// The first line with the marker opens the entry and the first null line closes it; the site's
// line counts anywhere between them. It must match whole, so an extra " x" at its end spoils it. A
// second entry for the hub is not searched, in keeping with the edit, which adds the names just
// once.
TEST(Installed, PermsHoldsTheSiteOnlyInTheHubsEntry) {
  struct Case {
    const char* name;
    std::string text;
    bool holds;
  } cases[] = {
      {"in the entry", "MACHINE=velkor L=U\n C=rmail\n" + kSite + "\nMACHINE=b\n", true},
      {"anywhere in the entry", "MACHINE=velkor\n" + kSite + " C=rmail\n\n", true},
      {"in the entry of another machine", "MACHINE=a\n" + kSite + "\nMACHINE=velkor\n\n",
       false},
      {"after the entry's end", "MACHINE=velkor\n C=x\n\n" + kSite, false},
      {"in a second entry for the hub",
       "MACHINE=velkor\n\nMACHINE=velkor\n" + kSite + "\n", false},
      {"another domain",
       "MACHINE=velkor\n MYNAME=newsite MYDOMAIN=newsite.velkor.net\n\n", false},
      {"another name",
       "MACHINE=velkor\n MYNAME=oldsite MYDOMAIN=newsite.region.velkor.net\n", false},
      {"the names with more on the line",
       "MACHINE=velkor\n MYNAME=newsite MYDOMAIN=newsite.region.velkor.net x\n", false},
      {"no entry for the hub", kSite + "MACHINE=a\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(perms(c.text), c.holds) << c.name;
  }
}

// The whole first line is compared, with or without a line end. The same route on the second line
// is not enough, since the edit puts it above all others.
TEST(Installed, DomainHoldsTheRouteOnlyAsTheFirst) {
  struct Case {
    const char* name;
    std::string text;
    bool holds;
  } cases[] = {
      {"first", "region.velkor.net velkor\nardent.com ardent\n", true},
      {"first, without a line end", "region.velkor.net velkor", true},
      {"second", "ardent.com ardent\nregion.velkor.net velkor\n", false},
      {"through another hub", "region.velkor.net ardent\n", false},
      {"with more on the line", "region.velkor.net velkor x\n", false},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(domain(c.text), c.holds) << c.name;
  }
}

}  // namespace
}  // namespace autoreg
