"""`python3 -m tonescribe` prints the version of Tonescribe and of ONNX Runtime."""
from tonescribe import _tonescribe

print(f"tonescribe {_tonescribe.version()} (ONNX Runtime {_tonescribe.onnxruntime_version()})")
