/*
 * Runs the path helpers over tables of names with either separator, both mixed, or none.
 */
#include "formats/paths.h"

#include <gtest/gtest.h>

TEST(Paths, FileNamesTakeEitherSeparator) {
  struct Case { const char* path; const char* name; };
  // In "a/b\\c.igb" the later separator counts, whichever kind it is. A path that ends in a
  // separator has an empty name.
  for (Case c : {Case{"1203.igb", "1203.igb"}, Case{"dir\\1203.igb", "1203.igb"}, Case{"a/b\\c.igb", "c.igb"},
                 Case{"dir/", ""}, Case{"", ""}}) {
    EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
  }
}

TEST(Paths, ExtensionsAreLookedForInTheFileNameOnly) {
  struct Case { const char* path; const char* lastReplaced; const char* firstCut; };
  // "a.b.igb" tells the two functions apart: one replaces only ".igb", the other cuts from the
  // first dot and leaves "a". The dots of ".." and ".local" lie before the file name and must not
  // be touched.
  for (Case c : {
           Case{"tex", "tex.bmp", "tex"},
           Case{"dir\\1203.igb", "dir\\1203.bmp", "dir\\1203"},
           Case{"my.dir/tex", "my.dir/tex.bmp", "my.dir/tex"},         // a "." in a folder is no extension
           Case{"my.dir\\a.b.igb", "my.dir\\a.b.bmp", "my.dir\\a"},
           Case{"../my1203.bmp", "../my1203.bmp", "../my1203"},
           Case{"/home/u/.local/bin/orveltax", "/home/u/.local/bin/orveltax.bmp", "/home/u/.local/bin/orveltax"},
       }) {
    EXPECT_EQ(replaceLastExtension(c.path, ".bmp"), c.lastReplaced) << c.path;
    EXPECT_EQ(cutAtFirstDot(c.path), c.firstCut) << c.path;
  }
}
