"""A subcommand run on its own (python3 -m talvorin_sweep.collect ...): the same
arguments and work as under talvorin-sweep, each module's `arguments` and `run`."""
import argparse


def main(module, argv=None, prog=None):
    parser = argparse.ArgumentParser(prog=prog or module.NAME, description=module.DESCRIPTION)
    module.arguments(parser)
    return module.run(parser.parse_args(argv), parser.prog)
