import pathlib
import sys

# Test helpers that are not tests themselves (file crafting).
sys.path.insert(0, str(pathlib.Path(__file__).parent / "support"))
