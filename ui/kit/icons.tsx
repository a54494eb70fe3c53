import type { SVGProps } from "react";

type IconProps = { className?: string } & Omit<SVGProps<SVGSVGElement>, "children">;

function Line({ className, children, ...rest }: IconProps & { children: React.ReactNode }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden
      className={className}
      {...rest}
    >
      {children}
    </svg>
  );
}

export function SparkleIcon(p: IconProps) {
  return (
    <Line {...p}>
      <path d="M10 3.5l1.6 4.9 4.9 1.6-4.9 1.6L10 16.5l-1.6-4.9L3.5 10l4.9-1.6z" />
      <path d="M18 15.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z" />
    </Line>
  );
}

export function InboxIcon(p: IconProps) {
  return (
    <Line {...p}>
      <path d="M3.5 13.5h5l1.5 2.5h4l1.5-2.5h5" />
      <path d="M5.5 6.2 3.5 13.5v4.3A1.7 1.7 0 0 0 5.2 19.5h13.6a1.7 1.7 0 0 0 1.7-1.7v-4.3l-2-7.3A1.7 1.7 0 0 0 16.9 5H7.1a1.7 1.7 0 0 0-1.6 1.2z" />
    </Line>
  );
}

export function SearchIcon(p: IconProps) {
  return (
    <Line {...p}>
      <circle cx="11" cy="11" r="8" />
      <path d="M16.7 16.7 21 21" />
    </Line>
  );
}

// Eight teeth around a ring, computed once.
const GEAR_PATH = (() => {
  const teeth = 8;
  const outer = 9.6;
  const inner = 7.4;
  const pts: string[] = [];
  for (let i = 0; i < teeth; i++) {
    const base = (i / teeth) * Math.PI * 2;
    const step = (Math.PI * 2) / teeth;
    const angles: [number, number][] = [
      [base - step * 0.32, inner],
      [base - step * 0.17, outer],
      [base + step * 0.17, outer],
      [base + step * 0.32, inner],
    ];
    for (const [a, r] of angles) pts.push(`${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`);
  }
  return `M${pts.join("L")}Z`;
})();

export function GearIcon(p: IconProps) {
  return (
    <Line {...p}>
      <path d={GEAR_PATH} />
      <circle cx="12" cy="12" r="3" />
    </Line>
  );
}

export function ArrowUpRightIcon(p: IconProps) {
  return (
    <Line {...p}>
      <path d="M7 17 17 7M8.5 7H17v8.5" />
    </Line>
  );
}
