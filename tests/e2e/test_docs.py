"""What the documents promise agrees with the program: the options and
limits in --help, the man page and the README."""
import os
import re
import subprocess
import unittest

from harness import PLATFORM, VarnokTest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        return f.read()


def options(text):
    return set(re.findall(r"(?<![\w/-])(--?[a-zA-Z]+|/\?)(?![\w-])", text))


class Documents(VarnokTest):
    def test_help_man_page_and_readme_agree_on_options_and_limits(self):
        help_text = subprocess.run(PLATFORM.command(["--help"]), capture_output=True,
                                   text=True, check=True).stdout
        man = read("doc/varnok.1.in").replace("\\-", "-")
        readme = read("doc/guide.md")
        sources = {
            "--help": help_text[:help_text.index("\n\n")] + "\n" + help_text[help_text.index(
                "Options:"):help_text.index("Exit status:")],
            "man page": man[man.index(".SH SYNOPSIS"):man.index(".SH DESCRIPTION")] +
            man[man.index(".SH OPTIONS"):man.index("Options come before the channel")],
            "guide": readme[readme.index("## Usage"):readme.index("CHANNEL is")],
        }
        for name, text in sources.items():
            self.assertEqual(options(text), {"-C", "--check", "--ports", "-h", "--help", "/?",
                                             "--version"}, name)
        for name, text in (("--help", help_text), ("man page", man), ("guide", readme)):
            for limit in ("10000", "10 seconds", "2 seconds", "unknown option"):
                self.assertIn(limit, re.sub(r"\s+", " ", text), name)

    def test_the_man_page_and_guide_point_to_what_is_there(self):
        # Every file the man page names in the package's documents is one
        # the package installs; the guide takes a recorder's admin through
        # MythTV and a general recipe, with no editor assumed.
        man, guide = read("doc/varnok.1.in"), read("doc/guide.md")
        installed = read("cmake/packaging.cmake")
        named = re.findall(r"/usr/share/doc/varnok/([\w.]+)", man)
        self.assertTrue(named)
        for name in named:
            self.assertIn(name, installed.replace("doc/guide.md", "guide.md"))
        recorders = re.sub(r"\s+", " ", guide[guide.index("#### Where the command goes"):
                                               guide.index("### On Windows")])
        for words in ("External channel change command", "restart the backend", "general recipe",
                      "dialout"):
            self.assertIn(words, recorders)
        self.assertIsNone(re.search(r"\b(nano|vim?|emacs|gedit)\b", guide))
        self.assertNotIn("README", man)


if __name__ == "__main__":
    unittest.main()
