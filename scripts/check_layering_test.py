"""Tests of check_layering.py on small trees of its own."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402


class CheckLayeringTest(unittest.TestCase):
    def run_check(self, files, targets):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            graph = os.path.join(root, "targets.txt")
            with open(graph, "w", encoding="utf-8") as f:
                f.write("\n".join(targets) + "\n")
            out = io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                rc = check_layering.main(root, graph)
            return rc, out.getvalue()

    FILES = {
        "platform/a/a.h": "",
        "platform/a/a.cpp": '#include "platform/a/a.h"\n',
        "platform/b/b.h": '#include "platform/a/a.h"\n',
        "platform/b/b.cpp": '#include "platform/b/b.h"\n',
        "pkg/c/c.cpp": '#include "platform/b/b.h"\n#include "platform/a/a.h"\n',
    }

    def test_dependencies_decide_what_a_file_may_include(self):
        cases = [
            # name, b's interface dependencies, c's dependencies, the problem expected (or "")
            ("public dependencies pass on", "platform_a", "platform_b", ""),
            ("private dependencies do not", "", "platform_b",
             "pkg/c/c.cpp:2: includes platform/a/a.h (platform_a), but pkg_c does not depend on it"),
            ("a header needs a public dependency", "", "platform_b platform_a",
             "platform/b/b.h:1: includes platform/a/a.h (platform_a), but platform_b does not "
             "depend publicly"),
            ("no dependency at all", "platform_a", "",
             "pkg/c/c.cpp:1: includes platform/b/b.h (platform_b), but pkg_c does not depend on it"),
        ]
        for name, b_iface, c_links, want in cases:
            with self.subTest(name):
                rc, out = self.run_check(self.FILES, [
                    "platform_a|STATIC_LIBRARY|platform/a|a.cpp||",
                    f"platform_b|STATIC_LIBRARY|platform/b|b.cpp|platform_a|{b_iface}",
                    f"pkg_c|STATIC_LIBRARY|pkg/c|c.cpp|{c_links}|{c_links}".replace(" ", ";"),
                ])
                self.assertEqual(rc, 1 if want else 0, out)
                if want:
                    self.assertIn(want, out)

    def test_lower_layers_do_not_reach_up(self):
        files = dict(self.FILES)
        files["platform/a/a.cpp"] = '#include "pkg/c/c.h"\n'
        files["pkg/c/c.h"] = ""
        rc, out = self.run_check(files, [
            "platform_a|STATIC_LIBRARY|platform/a|a.cpp|pkg_c|pkg_c",
            "platform_b|STATIC_LIBRARY|platform/b|b.cpp|platform_a|platform_a",
            "pkg_c|STATIC_LIBRARY|pkg/c|c.cpp|platform_b|platform_b",
        ])
        self.assertEqual(rc, 1)
        self.assertIn("platform/a/a.cpp:1: platform/ may not include pkg/c/c.h", out)
        self.assertIn("platform_a depends on pkg_c, a library of a higher layer", out)


if __name__ == "__main__":
    unittest.main()
