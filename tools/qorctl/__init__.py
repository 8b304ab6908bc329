"""qorctl: the command-line tool for QOR actuators, built on nq_qor_v3.

Run ``qorctl --help`` (or ``python -m qorctl --help``) for the commands.
"""


def __getattr__(name: str):
    # The version is the binding's, which CMake compiles in from the one place
    # it is defined; looked up on first use so that importing qorctl.sim does
    # not load the extension module.
    if name == "__version__":
        import nq_qor_v3

        return nq_qor_v3.__version__
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
