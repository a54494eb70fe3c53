// Provider and key errors are the services' own texts; a hint in the user's
// language says what to do about the common ones.
const HINTS: [RegExp, string][] = [
  [/credit balance|insufficient|quota|billing|arrearage|余额|欠费/is, "账户余额不足 —— 去对应平台的控制台充值后再测"],
  [
    /invalid x-api-key|invalid api[_ -]?key|incorrect api key|authentication|unauthorized|\b401\b/is,
    "这个 key 不对 —— 检查是否复制完整、有没有多余空格,或是不是填了别家平台的 key",
  ],
  [/rate limit|too many requests|\b429\b/is, "请求太频繁 —— 等一分钟再试"],
  [/model.*(not found|not exist)|does not exist/is, "模型名不对,或这个 key 没有该模型的权限"],
  [/^net:|timed? ?out|could not resolve|connection/is, "网络连不上这家服务 —— 检查网络或代理"],
];

/** The error followed by "(hint)" for the first pattern it matches, else the error alone. */
export function keyErrorHint(error: string): string {
  const hit = HINTS.find(([re]) => re.test(error));
  return hit ? `${error}(${hit[1]})` : error;
}
