"""qorctl: the command-line tool for QOR actuators, built on nq_qor_v3.

Run ``qorctl --help`` (or ``python -m qorctl --help``) for the commands.
"""

__version__ = "3.0.15"
