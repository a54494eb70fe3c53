import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { ErrorBoundary } from "./ErrorBoundary";
import { lazyView } from "./lazyView";

type Props = { name: string };

describe("a view fetched on demand", () => {
  it("is fetched once, when first drawn, and then draws with its props", async () => {
    const chunk = deferred<(p: Props) => React.ReactNode>();
    const load = vi.fn(() => chunk.promise);
    const View = lazyView<Props>(load);
    expect(load).not.toHaveBeenCalled();

    const { rerender } = render(
      <p>
        before <View name="Li" />
      </p>,
    );
    expect(screen.getByText("before")).toBeTruthy();
    await act(async () => chunk.resolve(({ name }) => <b>hello {name}</b>));
    expect(screen.getByText("hello Li")).toBeTruthy();

    rerender(
      <p>
        before <View name="Wu" /> <View name="Ada" />
      </p>,
    );
    expect(screen.getByText("hello Wu")).toBeTruthy();
    expect(screen.getByText("hello Ada")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("a chunk that cannot be fetched reaches the error boundary", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const chunk = deferred<(p: Props) => React.ReactNode>();
    const View = lazyView<Props>(() => chunk.promise);
    render(
      <ErrorBoundary>
        <View name="Li" />
      </ErrorBoundary>,
    );
    await act(async () => chunk.reject(new TypeError("Importing a module script failed.")));
    expect(screen.getByText(/Importing a module script failed\./)).toBeTruthy();
  });
});
