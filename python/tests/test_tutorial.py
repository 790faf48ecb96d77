"""The README's Python tutorials run as written and print what the README shows."""

import re
import subprocess
import sys

import pytest

from conftest import EXAMPLES

ROOT = EXAMPLES.parent


def readme_block(kind, after):
    """The first ```KIND block of README.md after the line `after`."""
    text = (ROOT / "README.md").read_text()
    start = text.index(after)
    match = re.compile(r"^```" + kind + r"\n(.*?)^```\n", re.S | re.M).search(text, start)
    return match.group(1)


@pytest.mark.parametrize("code_after, shown_after", [
    ("A first job, from the top of the repository", "The tutorial prints"),
    ("From a sprite, `bbwjob.skin` and `bbwjob.mesh`", "The sprite tutorial prints"),
], ids=["job", "sprite"])
def test_the_tutorial_prints_what_the_readme_shows(code_after, shown_after, tmp_path):
    code = readme_block("python", code_after)
    shown = readme_block("", shown_after)
    # A folder like the top of the repository, so that a drawing goes to the test's own build/.
    (tmp_path / "examples").symlink_to(EXAMPLES)
    (tmp_path / "build").mkdir()
    script = tmp_path / "tutorial.py"
    script.write_text(code)
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, capture_output=True,
                          text=True, check=False)
    assert done.returncode == 0, done.stderr
    printed = [line for line in done.stdout.splitlines() if not line.startswith("wrote ")]
    assert printed == shown.splitlines()
