# Type stubs of tessera_segment._engine, the package's native module.
__all__: list[str]
