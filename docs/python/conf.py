# The Python package's reference, made by Sphinx's autodoc from orvexio's docstrings and type
# hints (the docs target runs sphinx-build on this folder with PYTHONPATH=python).
import orvexio

project = "orvexio"
version = release = orvexio.__version__
extensions = ["sphinx.ext.autodoc"]
autodoc_member_order = "bysource"
autodoc_typehints = "description"
autodoc_default_options = {"members": True, "undoc-members": True, "show-inheritance": True}
html_theme = "alabaster"
exclude_patterns = ["_build"]
