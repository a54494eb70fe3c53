import { Suspense, lazy, type ComponentType } from "react";

/**
 * A view whose code is fetched the first time it renders, so the home's
 * script carries only what the home shows. It draws nothing until its chunk
 * is in; a chunk that fails to load reaches the page's error boundary.
 */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const Loaded = lazy(async () => ({ default: await load() }));
  function LazyView(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return LazyView;
}
