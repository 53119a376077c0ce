"""How the package finds its library, and the README's example."""

import os
import re
import shutil
import subprocess
import sys

import vxcom02w

from conftest import ROOT

SHOW = "import vxcom02w; print(vxcom02w.library_path)"


def run(code, cwd, **env):
    clean = {k: v for k, v in os.environ.items()
             if k not in ("PYTHONPATH", "VXCOM02W_LIBRARY", "LD_LIBRARY_PATH")}
    clean.update(env)
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=clean, capture_output=True,
                          text=True)


def built_library():
    return os.path.join(os.path.dirname(os.path.dirname(vxcom02w.__file__)), "..",
                        "libvxcom02W.so.0")


def test_the_build_tree_copy_finds_the_built_library():
    here = os.path.dirname(os.path.dirname(vxcom02w.__file__))
    done = run(SHOW, here)
    assert done.returncode == 0, done.stderr
    assert os.path.samefile(done.stdout.strip(), built_library())
    assert os.path.exists(os.path.join(os.path.dirname(vxcom02w.__file__), "py.typed"))


def test_a_copy_without_a_location_takes_the_library_path_then_the_variable(tmp_path):
    # The package as it lies in the source tree: no _location.py.
    shutil.copytree(os.path.join(ROOT, "python", "vxcom02w"), tmp_path / "vxcom02w")
    assert not (tmp_path / "vxcom02w" / "_location.py").exists()
    library = os.path.realpath(built_library())
    by_variable = run(SHOW, tmp_path, VXCOM02W_LIBRARY=library)
    assert by_variable.returncode == 0 and by_variable.stdout.strip() == library
    on_path = run(SHOW, tmp_path, LD_LIBRARY_PATH=os.path.dirname(library),
                  VXCOM02W_LIBRARY="/nowhere/libvxcom02W.so.0")
    assert on_path.returncode == 0 and on_path.stdout.strip() == "libvxcom02W.so.0"
    missing = run(SHOW, tmp_path)
    assert missing.returncode != 0 and "cannot find libvxcom02W.so.0" in missing.stderr
    # Next to the package comes first.
    shutil.copy(library, tmp_path / "vxcom02w" / "libvxcom02W.so.0")
    beside = run(SHOW, tmp_path, LD_LIBRARY_PATH=os.path.dirname(library))
    assert beside.stdout.strip() == str(tmp_path / "vxcom02w" / "libvxcom02W.so.0")


def test_the_readme_example_runs(tmp_path, cmu_text):
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme[readme.index("## Python"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shutil.copy(cmu_text, tmp_path / "cmu.txt")
    done = run(code, tmp_path, PYTHONPATH=os.path.dirname(os.path.dirname(vxcom02w.__file__)))
    assert done.returncode == 0, done.stderr
    assert "HH AH L OW" in done.stdout and "125945 words" in done.stdout
