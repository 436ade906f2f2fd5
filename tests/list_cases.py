#!/usr/bin/env python3
"""Prints Class.test_method for every test method defined in a test script, one a line, without
importing it, so that ctest can run the cases of a long script side by side."""
import ast
import sys


def cases(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and item.name.startswith("test_"):
                    yield "%s.%s" % (node.name, item.name)


if __name__ == "__main__":
    for case in cases(sys.argv[1]):
        print(case)
