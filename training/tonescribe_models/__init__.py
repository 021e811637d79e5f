"""Tonescribe's model definitions: the feature graph, the posterior network and their file formats."""
